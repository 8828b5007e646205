/*
 * Pins down how a session code behaves at its edges: typed text goes through SessionCode::parse,
 * stored bytes come out through display, diagnostic and to_json, and wire JSON comes in through
 * from_json. The two table tests pair an input with an expected code, where nullopt means the
 * input must be rejected. Typed input has to yield nine ASCII digits, while the JSON form accepts
 * any nine byte values.
 */
#include "kestrova/proto/json.hpp"

#include <gtest/gtest.h>

namespace kestrova::proto {
namespace {

// Builds the expected code without going through parse, so a parser error cannot hide in both
// sides of a comparison. The view must hold at least nine characters, since its length is not
// checked. Characters are stored as their codes, so '1' becomes 49.
SessionCode code_of(std::string_view nine) {
  SessionCode::Bytes9 b{};
  for (std::size_t i = 0; i < 9; ++i) b[i] = static_cast<std::uint8_t>(nine[i]);
  return SessionCode(b);
}

TEST(SessionCodeParse, KeepsOnlyAsciiDigits) {
  struct Row {
    const char* name;
    std::string_view typed;
    std::optional<std::string_view> code;
  };
  // The last row mixes one two-byte Arabic-Indic digit with eight ASCII digits: a parser that
  // counted the foreign digit would reach nine and wrongly accept it.
  const Row rows[] = {
      {.name = "plain", .typed = "123456789", .code = "123456789"},
      {.name = "hyphens", .typed = "123-456-789", .code = "123456789"},
      {.name = "spaces", .typed = "123 456 789", .code = "123456789"},
      {.name = "dots", .typed = "123.456.789", .code = "123456789"},
      {.name = "surrounding spaces", .typed = "  123456789 ", .code = "123456789"},
      {.name = "letters mixed in", .typed = "a1b2c3d4e5f6g7h8i9j", .code = "123456789"},
      {.name = "leading zeros", .typed = "000-000-001", .code = "000000001"},
      {.name = "eight digits", .typed = "12345678", .code = std::nullopt},
      {.name = "ten digits", .typed = "1234567890", .code = std::nullopt},
      {.name = "empty", .typed = "", .code = std::nullopt},
      {.name = "full-width digits", .typed = "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95"
                                            "\xef\xbc\x96\xef\xbc\x97\xef\xbc\x98\xef\xbc\x99",
       .code = std::nullopt},
      {.name = "arabic-indic digits around eight ascii", .typed = "\xd9\xa1" "12345678", .code = std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = SessionCode::parse(r.typed);
    // Stops the test on a mismatch, which also keeps the dereference of r.code below from touching
    // an empty optional.
    ASSERT_EQ(got.has_value(), r.code.has_value());
    if (got) {
      EXPECT_EQ(*got, code_of(*r.code));
    }
  }
}

TEST(SessionCodeForms, DisplayDiagnosticAndJson) {
  const auto code = *SessionCode::parse("123-456-789");
  EXPECT_EQ(code.display(), "123-456-789");
  EXPECT_EQ(code.diagnostic(), "SessionCode([49, 50, 51, 52, 53, 54, 55, 56, 57])");
  EXPECT_EQ(to_json(code), "[49,50,51,52,53,54,55,56,57]");
  EXPECT_EQ(to_json(*SessionCode::parse("000-000-001")), "[48,48,48,48,48,48,48,48,49]");

  // Codes from the wire may hold any bytes; the display never fails.
  EXPECT_EQ(SessionCode({1, 2, 3, 4, 5, 6, 7, 8, 9}).display(), "\x01\x02\x03-\x04\x05\x06-\x07\x08\x09");
  EXPECT_EQ(SessionCode({0xff, 50, 51, 52, 53, 54, 55, 56, 57}).display(), "\?\?\?-\?\?\?-\?\?\?");
  // 0xc3 0xa9 is a well-formed two-byte character, so here just those two bytes are masked and the
  // digits stay.
  EXPECT_EQ(SessionCode({0xc3, 0xa9, 51, 52, 53, 54, 55, 56, 57}).display(), "\?\?3-456-789");
}

TEST(SessionCodeJson, ReadsOnlyNineByteArrays) {
  struct Row {
    const char* name;
    std::string_view json;
    std::optional<SessionCode> code;
  };
  // In the bad-element rows the first eight values are good, so the rejection must come from the
  // ninth: 256 is one past the largest byte.
  const Row rows[] = {
      {.name = "digits", .json = "[49,50,51,52,53,54,55,56,57]", .code = code_of("123456789")},
      {.name = "any bytes", .json = "[1,2,3,4,5,6,7,8,9]", .code = SessionCode({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {.name = "string of digits", .json = "\"123456789\"", .code = std::nullopt},
      {.name = "eight elements", .json = "[1,2,3,4,5,6,7,8]", .code = std::nullopt},
      {.name = "ten elements", .json = "[1,2,3,4,5,6,7,8,9,10]", .code = std::nullopt},
      {.name = "element 256", .json = "[1,2,3,4,5,6,7,8,256]", .code = std::nullopt},
      {.name = "negative element", .json = "[1,2,3,4,5,6,7,8,-1]", .code = std::nullopt},
      {.name = "string element", .json = "[1,2,3,4,5,6,7,8,\"9\"]", .code = std::nullopt},
      {.name = "null", .json = "null", .code = std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = from_json<SessionCode>(r.json);
    ASSERT_EQ(got.has_value(), r.code.has_value()) << (got ? "" : got.error().message());
    if (got) {
      EXPECT_EQ(*got, *r.code);
    }
  }
}

}  // namespace
}  // namespace kestrova::proto
