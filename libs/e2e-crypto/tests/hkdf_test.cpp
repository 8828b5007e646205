/*
 * Checks hkdf_sha256 against known vectors, then its treatment of an empty salt and its output
 * limit. The function takes the wanted length from the span it fills, so each test sizes its
 * output vector before the call.
 */
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/hkdf.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrova::e2e_crypto {
namespace {

using test::hex;
using test::unhex;

// Both ends are included, so range(0x00, 0x0c) gives 13 bytes. The count is worked out in int,
// which lets a range end at 0xff.
std::vector<std::uint8_t> range(int from, int to) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(to - from + 1));
  std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(from));
  return v;
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(Hkdf, Rfc5869Vectors) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t len;
    const char* okm;
  } rows[] = {
      {"A.1 basic", std::vector<std::uint8_t>(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 long inputs", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 no salt, no info", std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> out(row.len);
    auto r = hkdf_sha256(row.ikm, row.salt, row.info, out);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(hex(out), row.okm);
  }
}

// An empty salt stands for 32 zero bytes.
TEST(Hkdf, EmptySaltEqualsZeroSalt) {
  // HMAC pads a short key with zeros to its block size, so no salt and 32 zero bytes lead to the
  // same key.
  const std::vector<std::uint8_t> ikm(32, 0x42), zeros(32, 0);
  const auto info = unhex("7072696d617279");
  std::vector<std::uint8_t> a(32), b(32);
  ASSERT_TRUE(hkdf_sha256(ikm, {}, info, a));
  ASSERT_TRUE(hkdf_sha256(ikm, zeros, info, b));
  EXPECT_EQ(a, b);
}

TEST(Hkdf, OutputBeyondLimitFailsWithExpandError) {
  const std::vector<std::uint8_t> ikm(32, 1);
  // HKDF numbers its blocks with one byte, which allows 255 blocks of 32 bytes, or 8160 in total.
  // The two sizes sit on either side of that limit.
  std::vector<std::uint8_t> ok(8160), too_long(8161);
  EXPECT_TRUE(hkdf_sha256(ikm, {}, {}, ok));
  auto r = hkdf_sha256(ikm, {}, {}, too_long);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(HandshakeError::HkdfExpand));
  EXPECT_EQ(r.error().message(), "HKDF expand failed: output of 8161 bytes exceeds 8160 bytes");
}

}  // namespace
}  // namespace kestrova::e2e_crypto
