/*
 * Checks base64_bytes against fixed pairs in both directions, against texts that decode must
 * refuse, and in round trips of growing buffers. Encoding yields text directly, while decoding
 * yields a result that holds either bytes or an error, so the tests assert success before they
 * read the bytes.
 */
#include "kestrova/proto/base64.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrova::proto {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodesWithPadding) {
  struct Row {
    const char* name;
    std::string_view raw;
    std::string_view text;
  };
  // The rows cover each remainder of the length by three, which decides between no, one and two
  // pads. The last row reaches both symbols outside letters and digits: fb ff bf splits into the
  // six-bit groups 62, 63, 62, 63, hence "+/+/".
  const Row rows[] = {
      {.name = "empty", .raw = "", .text = ""},
      {.name = "one byte", .raw = "f", .text = "Zg=="},
      {.name = "two bytes", .raw = "fo", .text = "Zm8="},
      {.name = "three bytes", .raw = "foo", .text = "Zm9v"},
      {.name = "rfc vector", .raw = "foobar", .text = "Zm9vYmFy"},
      {.name = "high bits", .raw = "\xfb\xff\xbf", .text = "+/+/"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(base64_bytes::encode(bytes_of(r.raw)), r.text);
    auto back = base64_bytes::decode(r.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, bytes_of(r.raw));
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Row {
    const char* name;
    std::string_view text;
    std::optional<Bytes> decoded;  // nullopt: must fail
  };
  // Each byte string has a single accepted spelling. In "AB==" the B is 000001: its top two bits
  // complete the byte and the other four, 0001, must be zero. In "AAB=" the last two bits, 01,
  // break the same rule.
  const Row rows[] = {
      {.name = "one zero byte", .text = "AA==", .decoded = Bytes{0}},
      {.name = "padding missing", .text = "AA", .decoded = std::nullopt},
      {.name = "padding short", .text = "AA=", .decoded = std::nullopt},
      {.name = "unused bits set, two pads", .text = "AB==", .decoded = std::nullopt},
      {.name = "unused bits set, one pad", .text = "AAB=", .decoded = std::nullopt},
      {.name = "excess padding", .text = "AA===", .decoded = std::nullopt},
      {.name = "three pads", .text = "A===", .decoded = std::nullopt},
      {.name = "padding inside", .text = "AA==AAAA", .decoded = std::nullopt},
      {.name = "url-safe minus", .text = "-AAA", .decoded = std::nullopt},
      {.name = "url-safe underscore", .text = "AAA_", .decoded = std::nullopt},
      {.name = "whitespace", .text = "AA A", .decoded = std::nullopt},
      {.name = "newline", .text = "AAAA\nAAA", .decoded = std::nullopt},
      {.name = "non-ascii", .text = "AA\xc3\xa9", .decoded = std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = base64_bytes::decode(r.text);
    if (r.decoded) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *r.decoded);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().mentions("invalid base64")) << got.error().message();
    }
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  Bytes data;
  for (int n = 0; n < 300; ++n) {
    // The step 37 is odd, so the first 256 rounds produce each byte value once. The push comes
    // before encoding, so the lengths tested run from 1 to 300.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    const auto text = base64_bytes::encode(data);
    ASSERT_EQ(text.size(), base64_bytes::encoded_size(data.size()));
    auto back = base64_bytes::decode(text);
    ASSERT_TRUE(back) << n;
    ASSERT_EQ(*back, data) << n;
  }
}

}  // namespace
}  // namespace kestrova::proto
