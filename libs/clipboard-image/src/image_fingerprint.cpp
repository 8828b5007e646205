/*
 * Hashes byte sequences to 64 bits with OpenSSL's SipHash, using one compression and three
 * finalisation rounds. image_fingerprint puts the byte count in front of the pixels and hands both
 * to siphash_1_3 as separate parts, so the pixels need no copy into a joined message. An OpenSSL
 * failure aborts the process instead of reaching the caller.
 */
#include "kestrova/clipboard_image/image_fingerprint.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrova::clipboard_image {

namespace {

struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// The default provider always has SipHash; without it the crypto library is broken and
// no fingerprint could mean anything.
[[noreturn]] void crypto_broken(const char* step) {
  std::fprintf(stderr, "kestrova: OpenSSL SipHash unavailable (%s)\n", step);
  std::abort();
}

EVP_MAC* siphash_mac() {
  // Fetched on the first call and shared from then on; initialisation of a function-local static
  // is thread-safe.
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  if (!mac) crypto_broken("fetch");
  return mac.get();
}

}  // namespace

std::uint64_t siphash_1_3(const std::array<std::uint8_t, 16>& key,
                          std::span<const std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(siphash_mac()));
  if (!ctx) crypto_broken("context");
  // The parameter array stores the addresses of these three locals, so they must live until
  // EVP_MAC_init has read them.
  std::size_t size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) crypto_broken("init");
  for (auto part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) {
      crypto_broken("update");
    }
  }
  std::uint8_t out[8];
  std::size_t out_len = 0;
  if (EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1 || out_len != 8) crypto_broken("final");
  std::uint64_t v = 0;
  // Reads the tag as little-endian: starting at out[7] leaves out[0] in the lowest byte.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

std::uint64_t image_fingerprint(std::span<const std::uint8_t> pixels) {
  const std::uint64_t count = pixels.size();
  std::array<std::uint8_t, 8> length{};
  // A fixed byte order keeps the message the same on every platform: 300 bytes gives 0x2c, 0x01
  // and six zeros.
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(count >> (8 * i));
  const std::span<const std::uint8_t> parts[] = {length, pixels};
  return siphash_1_3({}, parts);
}

}  // namespace kestrova::clipboard_image
