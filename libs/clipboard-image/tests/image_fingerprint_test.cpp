#include "kestrova/clipboard_image/image_fingerprint.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::clipboard_image {
namespace {

std::uint64_t le(std::initializer_list<std::uint8_t> b) {
  std::uint64_t v = 0;
  int shift = 0;
  for (auto x : b) {
    v |= std::uint64_t{x} << shift;
    shift += 8;
  }
  return v;
}

// SipHash-1-3 under the key 00 01 .. 0f over the message 00 01 .. (n-1): the table in
// the Rust standard library's core hash tests (library/core/tests/hash/sip.rs,
// test_siphash_1_3), also reproduced by the siphasher crate's src/tests.rs.
TEST(SipHash13, PublishedVectors) {
  std::array<std::uint8_t, 16> key{};
  for (std::uint8_t i = 0; i < 16; ++i) key[i] = i;
  struct Vector {
    std::size_t length;
    std::uint64_t expected;
  };
  const Vector vectors[] = {
      {0, le({0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab})},
      {1, le({0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9})},
      {2, le({0x4d, 0xd4, 0xc7, 0x4d, 0x02, 0x9b, 0xcb, 0x82})},
      {3, le({0xfb, 0xf7, 0xdd, 0xe7, 0xb8, 0x0a, 0xf8, 0x8b})},
      {4, le({0x28, 0x83, 0xd3, 0x88, 0x60, 0x57, 0x75, 0xcf})},
      {7, le({0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3})},
      {8, le({0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36})},
      {15, le({0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3})},
      {63, le({0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d})},
  };
  std::vector<std::uint8_t> msg(64);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.length);
    const std::span<const std::uint8_t> whole[] = {std::span(msg).first(v.length)};
    EXPECT_EQ(siphash_1_3(key, whole), v.expected);
    // Split anywhere, the parts hash as one message.
    const std::size_t cut = v.length / 3;
    const std::span<const std::uint8_t> split[] = {std::span(msg).first(cut),
                                                   std::span(msg).subspan(cut, v.length - cut)};
    EXPECT_EQ(siphash_1_3(key, split), v.expected);
  }
}

TEST(ImageFingerprint, CoversLengthThenPixelsUnderTheZeroKey) {
  const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> message = {8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::span<const std::uint8_t> parts[] = {message};
  EXPECT_EQ(image_fingerprint(pixels), siphash_1_3({}, parts));

  // The length prefix is what tells an empty image from one byte of zero after it.
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t> zero = {0};
  EXPECT_NE(image_fingerprint(none), image_fingerprint(zero));
  EXPECT_NE(image_fingerprint(pixels), image_fingerprint(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 9}));
}

}  // namespace
}  // namespace kestrova::clipboard_image
