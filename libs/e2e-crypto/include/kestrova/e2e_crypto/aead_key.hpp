#pragma once

#include "kestrova/e2e_crypto/byte_buffer.hpp"
#include "kestrova/e2e_crypto/constants.hpp"
#include "kestrova/e2e_crypto/secure_wipe.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

struct evp_cipher_ctx_st;

namespace kestrova::e2e_crypto {

// One direction's AES-256-GCM key with its frame counter. Records are the 16-byte tag
// followed by the ciphertext; the nonce is four zero bytes and the counter big-endian.
// A failed seal or open leaves the counter where it was; at 2^64 - 1 every seal and
// open fails with AeadError::NonceExhausted.
//
// Single owner, never copied; the raw key bytes are wiped when it is dropped.
class AeadKey {
 public:
  static constexpr std::uint64_t EXHAUSTED = std::numeric_limits<std::uint64_t>::max();

  // Prepares the cipher once; fails with HandshakeError::AeadKeyConstruction.
  static Result<AeadKey> from_raw(std::span<const std::uint8_t, KEY_LEN> raw);

  AeadKey(AeadKey&& other) noexcept;
  AeadKey& operator=(AeadKey&& other) noexcept;
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;
  ~AeadKey();

  // HKDF-SHA256 without salt over this key, info = label. Leaves this key unchanged.
  Result<AeadKey> derive_subkey(std::span<const std::uint8_t> label) const;
  Result<AeadKey> derive_subkey(std::string_view label) const;

  // AeadError on failure.
  Result<ByteBuffer> seal(std::span<const std::uint8_t> plaintext);
  Result<ByteBuffer> open(std::span<const std::uint8_t> record);
  // Opens a record sealed with the current counter or one of the next `skip` ones, for
  // a stream whose sender is known to have lost frames on another path; the counter
  // moves past the one that opened and never back. Fails as open() does otherwise.
  Result<ByteBuffer> open_skipping(std::span<const std::uint8_t> record, std::uint64_t skip);

  // The same with the tag apart from the data, for callers that place them in their own
  // buffers. `in` and `out` have the same size and are either the same bytes or do not
  // overlap. A failed open wipes `out`.
  Result<void> seal_detached(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             std::span<std::uint8_t, TAG_LEN> tag);
  Result<void> open_detached(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             std::span<const std::uint8_t, TAG_LEN> tag);

  // Opens one record whose ciphertext arrives in pieces, each decrypted as it comes
  // (while it is still in cache). Nothing it produced may be used unless finish()
  // succeeds; only then does the counter advance. One at a time per key.
  class PiecewiseOpen {
   public:
    Result<void> update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    Result<void> finish(std::span<const std::uint8_t, TAG_LEN> tag);

   private:
    friend class AeadKey;
    explicit PiecewiseOpen(AeadKey& key) : key_(&key) {}
    AeadKey* key_;
    bool open_ = true;  // until the first failure or finish()
  };
  Result<PiecewiseOpen> open_piecewise();

  std::uint64_t counter() const { return counter_; }

  std::span<const std::uint8_t, KEY_LEN> raw_key_for_testing() const { return raw_key_.span(); }
  void set_counter_for_testing(std::uint64_t counter) { counter_ = counter; }

 private:
  struct Free {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  AeadKey() = default;
  Result<void> crypt(bool encrypt, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     std::uint8_t* tag);
  // The steps of one seal or open; the counter advances only after a good finish.
  Result<void> begin(bool encrypt);
  bool update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  bool finish(bool encrypt, std::uint8_t* tag);

  std::unique_ptr<evp_cipher_ctx_st, Free> cipher_;
  SecretBytes<KEY_LEN> raw_key_;
  std::uint64_t counter_ = 0;
};

}  // namespace kestrova::e2e_crypto
