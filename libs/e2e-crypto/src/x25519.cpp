#include "kestrova/e2e_crypto/x25519.hpp"

#include "kestrova/e2e_crypto/handshake_error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace kestrova::e2e_crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// OpenSSL keeps the scalar as given and clamps a copy each time it computes.
Pkey private_key(std::span<const std::uint8_t, 32> scalar) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32));
}

}  // namespace

Result<SecretBytes<32>> x25519(std::span<const std::uint8_t, 32> scalar,
                               std::span<const std::uint8_t, 32> u) {
  Pkey own = private_key(scalar);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32));
  if (!own || !peer) return Error(HandshakeError::KeyAgreement);
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return Error(HandshakeError::KeyAgreement);
  }
  SecretBytes<32> shared;
  std::size_t len = shared.size();
  // OpenSSL refuses to hand out an all-zero result, which is the only way derive fails
  // once the context is set up; the explicit check keeps that guarantee our own.
  static constexpr std::uint8_t zeros[32] = {};
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size() ||
      CRYPTO_memcmp(shared.data(), zeros, sizeof zeros) == 0) {
    return Error(HandshakeError::AllZeroSharedSecret);
  }
  return shared;
}

Result<PublicKey> x25519_base(std::span<const std::uint8_t, 32> scalar) {
  Pkey own = private_key(scalar);
  PublicKey out{};
  std::size_t len = out.size();
  if (!own || EVP_PKEY_get_raw_public_key(own.get(), out.data(), &len) != 1 ||
      len != out.size()) {
    return Error(HandshakeError::KeyAgreement);
  }
  return out;
}

}  // namespace kestrova::e2e_crypto
