/*
 * Runs HKDF-SHA256 through OpenSSL's EVP_KDF interface: check the output length, fetch the
 * algorithm, describe the inputs in a parameter list, then derive straight into the caller's
 * buffer. Each failure is reported through hkdf_expand_error() with its own detail text.
 */
#include "kestrova/e2e_crypto/hkdf.hpp"

#include "kestrova/e2e_crypto/handshake_error.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fmt/format.h>

#include <memory>

namespace kestrova::e2e_crypto {
namespace {

// RFC 5869: at most 255 blocks of the hash's output.
constexpr std::size_t MAX_OUTPUT = 255 * 32;

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

void* octets(std::span<const std::uint8_t> s) {
  // OSSL_PARAM takes non-const pointers even for input.
  return const_cast<std::uint8_t*>(s.data());
}

}  // namespace

Result<void> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // The limit is 8160 bytes. Checking it first gives a message with both sizes instead of a
  // general derive failure.
  if (out.size() > MAX_OUTPUT) {
    return hkdf_expand_error(
        fmt::format("output of {} bytes exceeds {} bytes", out.size(), MAX_OUTPUT));
  }
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return hkdf_expand_error("HKDF unavailable");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return hkdf_expand_error("HKDF context unavailable");

  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker; without a salt only four entries are
  // used. The entries store pointers, not copies, so digest and the caller's spans must stay alive
  // until the derive call returns.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  // Length 0 makes OpenSSL measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(ikm), ikm.size());
  // Without a salt OpenSSL uses a block of zeros, which is what RFC 5869 asks for.
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size());
  }
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size());
  params[n] = OSSL_PARAM_construct_end();

  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return hkdf_expand_error("OpenSSL HKDF derive failed");
  }
  return {};
}

}  // namespace kestrova::e2e_crypto
