/*
 * Seals and opens records with AES-256-GCM, using a per-key counter as the nonce so that it need
 * not travel with the record. Whole-buffer calls run begin(), update() and finish() through
 * crypt(), while PiecewiseOpen spreads the same three steps over several calls on the key it
 * points to. finish() advances the counter on success only, so two ends stay in step when records
 * are opened in the order they were sealed.
 */
#include "kestrova/e2e_crypto/aead_key.hpp"

#include "kestrova/e2e_crypto/aead_error.hpp"
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/hkdf.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>

namespace kestrova::e2e_crypto {
namespace {

// EVP lengths are ints; larger records go through the cipher in block-aligned pieces.
constexpr std::size_t MAX_UPDATE = std::size_t{1} << 30;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void AeadKey::Free::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

AeadKey::AeadKey(AeadKey&& other) noexcept = default;
AeadKey& AeadKey::operator=(AeadKey&& other) noexcept = default;
AeadKey::~AeadKey() = default;

Result<AeadKey> AeadKey::from_raw(std::span<const std::uint8_t, KEY_LEN> raw) {
  AeadKey key;
  // The raw bytes are kept beside the prepared cipher context because derive_subkey() uses them as
  // HKDF input.
  key.raw_key_ = SecretBytes<KEY_LEN>(raw);
  // The fetched cipher can be freed on return, since the context holds its own reference to it.
  std::unique_ptr<EVP_CIPHER, CipherFree> aes(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  key.cipher_.reset(EVP_CIPHER_CTX_new());
  // The key schedule is computed here once; every frame only sets a new nonce.
  if (!aes || !key.cipher_ ||
      EVP_CipherInit_ex2(key.cipher_.get(), aes.get(), raw.data(), nullptr, 1, nullptr) != 1) {
    return Error(HandshakeError::AeadKeyConstruction);
  }
  return key;
}

// Uses an empty salt and the label as HKDF info, so the same key and label give the same subkey.
// The base key and its counter are untouched.
Result<AeadKey> AeadKey::derive_subkey(std::span<const std::uint8_t> label) const {
  SecretBytes<KEY_LEN> okm;
  KR_CHECK(hkdf_sha256(raw_key_.span(), {}, label, okm.span()));
  return from_raw(okm.span());
}

Result<AeadKey> AeadKey::derive_subkey(std::string_view label) const {
  return derive_subkey(as_bytes(label));
}

// Builds the nonce from four zero bytes and the big-endian counter: 258 (0x0102) gives nonce[10] =
// 1 and nonce[11] = 2, the rest zero.
Result<void> AeadKey::begin(bool encrypt) {
  if (counter_ == EXHAUSTED) return Error(AeadError::NonceExhausted);
  std::uint8_t nonce[NONCE_LEN] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter_ >> (56 - 8 * i));
  // A moved-from key has no context and fails here. Null cipher and key arguments keep the
  // existing key schedule, which serves both directions because GCM runs AES forwards for each.
  if (!cipher_ ||
      EVP_CipherInit_ex2(cipher_.get(), nullptr, nullptr, nonce, encrypt ? 1 : 0, nullptr) != 1) {
    return Error(encrypt ? AeadError::SealFailed : AeadError::OpenFailed);
  }
  return {};
}

// Empty input skips the loop and succeeds, which is how a record can consist of a tag alone.
bool AeadKey::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() != out.size()) return false;
  for (std::size_t off = 0; off < in.size();) {
    const std::size_t n = std::min(MAX_UPDATE, in.size() - off);
    int written = 0;
    if (EVP_CipherUpdate(cipher_.get(), out.data() + off, &written, in.data() + off,
                         static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      return false;
    }
    off += n;
  }
  return true;
}

// The tag is input when opening and must be set before the final call; when sealing it is output
// and exists only after that call.
bool AeadKey::finish(bool encrypt, std::uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = cipher_.get();
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag) != 1) return false;
  std::uint8_t tail[TAG_LEN];
  int tail_len = 0;
  // For decryption this is where the tag is compared (in constant time).
  if (EVP_CipherFinal_ex(ctx, tail, &tail_len) != 1 || tail_len != 0) return false;
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) != 1) return false;
  // Reached only on success, so a rejected record leaves the counter alone and the genuine one can
  // still open under the same nonce.
  ++counter_;
  return true;
}

Result<void> AeadKey::crypt(bool encrypt, std::span<const std::uint8_t> in,
                            std::span<std::uint8_t> out, std::uint8_t* tag) {
  KR_CHECK(begin(encrypt));
  if (!update(in, out) || !finish(encrypt, tag)) {
    // Unauthenticated plaintext never leaves this function.
    if (!encrypt) secure_wipe(out.data(), out.size());
    return Error(encrypt ? AeadError::SealFailed : AeadError::OpenFailed);
  }
  return {};
}

// The nonce is fixed here for the whole record. Another seal or open on this key before finish()
// would reset the cipher context they share.
Result<AeadKey::PiecewiseOpen> AeadKey::open_piecewise() {
  KR_CHECK(begin(false));
  return PiecewiseOpen(*this);
}

// Plaintext is handed out before the tag is checked, so callers must not act on it until finish()
// succeeds. One failed piece closes the opener for good.
Result<void> AeadKey::PiecewiseOpen::update(std::span<const std::uint8_t> in,
                                            std::span<std::uint8_t> out) {
  if (!open_ || !key_->update(in, out)) {
    open_ = false;
    return Error(AeadError::OpenFailed);
  }
  return {};
}

// Closes the opener before checking the tag, so a second finish() fails instead of advancing the
// counter again.
Result<void> AeadKey::PiecewiseOpen::finish(std::span<const std::uint8_t, TAG_LEN> tag) {
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  const bool was_open = std::exchange(open_, false);
  if (!was_open || !key_->finish(false, const_cast<std::uint8_t*>(tag.data()))) {
    return Error(AeadError::OpenFailed);
  }
  return {};
}

Result<void> AeadKey::seal_detached(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    std::span<std::uint8_t, TAG_LEN> tag) {
  return crypt(true, in, out, tag.data());
}

Result<void> AeadKey::open_detached(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t, TAG_LEN> tag) {
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  return crypt(false, in, out, const_cast<std::uint8_t*>(tag.data()));
}

// The tag goes first: 11 bytes of plaintext give a 27-byte record with ciphertext from offset 16.
Result<ByteBuffer> AeadKey::seal(std::span<const std::uint8_t> plaintext) {
  ByteBuffer record(TAG_LEN + plaintext.size());
  std::span<std::uint8_t> out(record);
  KR_CHECK(seal_detached(plaintext, out.subspan(TAG_LEN), out.first<TAG_LEN>()));
  return record;
}

Result<ByteBuffer> AeadKey::open(std::span<const std::uint8_t> record) {
  if (record.size() < TAG_LEN) return Error(AeadError::CiphertextTooShort);
  ByteBuffer plaintext(record.size() - TAG_LEN);
  KR_CHECK(open_detached(record.subspan(TAG_LEN), plaintext, record.first<TAG_LEN>()));
  return plaintext;
}

// Gets past lost records by retrying under later counters. With the counter at 5 and skip 3 it
// tries 5, 6, 7 and 8; success at 7 leaves the counter at 8, and total failure puts it back to 5.
Result<ByteBuffer> AeadKey::open_skipping(std::span<const std::uint8_t> record, std::uint64_t skip) {
  const std::uint64_t from = counter_;
  auto opened = open(record);
  for (std::uint64_t i = 1; !opened && i <= skip && from + i < UINT64_MAX; ++i) {
    counter_ = from + i;
    opened = open(record);
  }
  if (!opened) counter_ = from;
  return opened;
}

}  // namespace kestrova::e2e_crypto
