/*
 * Tests x25519 directly with published vectors, and through EphemeralKeypair for public key
 * derivation. Inputs and expected values are hex strings, decoded to 32-byte arrays on the way in
 * and encoded again for comparison. Successful results are compared byte for byte, while peer
 * points of small order must come back as an error and not as a zero secret.
 */
#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/x25519.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

namespace kestrova::e2e_crypto {
namespace {

using test::hex;
using test::unhex_array;

// RFC 7748 section 5.2 (scalar multiplication) and section 6.1 (Alice and Bob).
TEST(X25519, Rfc7748Vectors) {
  // The two 6.1 rows expect the same output, since each side combines its own secret with the
  // other's public key and must reach the same shared secret.
  struct Row {
    const char* name;
    const char* scalar;
    const char* u;
    const char* out;
  } rows[] = {
      {"5.2 first", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"5.2 second", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"6.1 Alice with Bob's key",
       "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"6.1 Bob with Alice's key",
       "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = x25519(unhex_array<32>(row.scalar), unhex_array<32>(row.u));
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(hex(out->span()), row.out);
  }
}

// RFC 7748 section 5.2: k = u = 9, then repeatedly k, u = X25519(k, u), k.
TEST(X25519, Rfc7748IteratedVector) {
  // Only the first byte is 9 and the rest are zero, which is the number 9 in the little-endian
  // form X25519 uses.
  std::array<std::uint8_t, 32> k{9}, u{9};
  for (int i = 1; i <= 1000; ++i) {
    auto out = x25519(k, u);
    ASSERT_TRUE(out);
    // u must take the old k before the next line overwrites it, or both inputs of the next round
    // would be the new result.
    u = k;
    std::copy(out->span().begin(), out->span().end(), k.begin());
    // Checking the first round as well tells a wrong single multiplication from an error that
    // shows up only later in the chain.
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, PublicKeysFromRfc7748Secrets) {
  struct Row {
    const char* name;
    const char* secret;
    const char* pub;
  } rows[] = {
      {"Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto secret = unhex_array<32>(row.secret);
    // The random source hands over the vector's secret, so the public key is computed by the same
    // path as for a real pair.
    auto pair = EphemeralKeypair::generate_with_random_for_testing([&](std::span<std::uint8_t> out) {
      std::copy(secret.begin(), secret.end(), out.begin());
      return true;
    });
    ASSERT_TRUE(pair);
    EXPECT_EQ(hex(pair->public_key()), row.pub);
    // The stored secret is the drawn one; clamping happens on use only.
    EXPECT_EQ(hex(pair->secret_for_testing()), row.secret);
  }
}

// Points of small order give an all-zero result for every scalar.
TEST(X25519, LowOrderPointsAreRefused) {
  // The values are little-endian and p is 2^255 - 19, so its lowest byte is 0xed and its highest
  // 0x7f. The rows p and p + 1 reduce to 0 and 1, repeating the first two points in an encoding
  // that is not reduced.
  struct Row {
    const char* name;
    const char* u;
  } rows[] = {
      {"zero", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"one", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 8 (a)", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
      {"order 8 (b)", "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
      {"p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  // One scalar is enough: clamping makes every scalar a multiple of 8, which cancels points whose
  // order divides 8.
  const auto scalar =
      unhex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = x25519(scalar, unhex_array<32>(row.u));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(HandshakeError::AllZeroSharedSecret)) << out.error().chain();
  }
}

}  // namespace
}  // namespace kestrova::e2e_crypto
