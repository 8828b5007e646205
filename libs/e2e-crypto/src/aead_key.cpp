#include "kestrova/e2e_crypto/aead_key.hpp"

#include "kestrova/e2e_crypto/aead_error.hpp"
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/hkdf.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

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
  key.raw_key_ = SecretBytes<KEY_LEN>(raw);
  std::unique_ptr<EVP_CIPHER, CipherFree> aes(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  key.cipher_.reset(EVP_CIPHER_CTX_new());
  // The key schedule is computed here once; every frame only sets a new nonce.
  if (!aes || !key.cipher_ ||
      EVP_CipherInit_ex2(key.cipher_.get(), aes.get(), raw.data(), nullptr, 1, nullptr) != 1) {
    return Error(HandshakeError::AeadKeyConstruction);
  }
  return key;
}

Result<AeadKey> AeadKey::derive_subkey(std::span<const std::uint8_t> label) const {
  SecretBytes<KEY_LEN> okm;
  KR_CHECK(hkdf_sha256(raw_key_.span(), {}, label, okm.span()));
  return from_raw(okm.span());
}

Result<AeadKey> AeadKey::derive_subkey(std::string_view label) const {
  return derive_subkey(as_bytes(label));
}

Result<void> AeadKey::crypt(bool encrypt, std::span<const std::uint8_t> in,
                            std::span<std::uint8_t> out, std::uint8_t* tag) {
  if (counter_ == EXHAUSTED) return Error(AeadError::NonceExhausted);
  const AeadError failure = encrypt ? AeadError::SealFailed : AeadError::OpenFailed;
  if (!cipher_ || in.size() != out.size()) return Error(failure);

  std::uint8_t nonce[NONCE_LEN] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter_ >> (56 - 8 * i));

  EVP_CIPHER_CTX* ctx = cipher_.get();
  bool ok = EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce, encrypt ? 1 : 0, nullptr) == 1;
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag) == 1;
  for (std::size_t off = 0; ok && off < in.size();) {
    const std::size_t n = std::min(MAX_UPDATE, in.size() - off);
    int written = 0;
    ok = EVP_CipherUpdate(ctx, out.data() + off, &written, in.data() + off, static_cast<int>(n)) ==
             1 &&
         static_cast<std::size_t>(written) == n;
    off += n;
  }
  std::uint8_t tail[TAG_LEN];
  int tail_len = 0;
  // For decryption this is where the tag is compared (in constant time).
  ok = ok && EVP_CipherFinal_ex(ctx, tail, &tail_len) == 1 && tail_len == 0;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) == 1;
  if (!ok) {
    // Unauthenticated plaintext never leaves this function.
    if (!encrypt) secure_wipe(out.data(), out.size());
    return Error(failure);
  }
  ++counter_;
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

}  // namespace kestrova::e2e_crypto
