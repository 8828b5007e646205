/*
 * Checks the client's timestamp and text helpers with literal inputs and exact expected results.
 * Timestamps run through one table, so accepted and refused spellings share a single comparison of
 * optionals. The text tests cover slash trimming, UTF-8 repair and the screening of header values,
 * with malformed bytes written as hex escapes. The tests share no state, so they can run in any
 * order.
 */
#include "kestrova/rurevarav/rfc3339.hpp"
#include "kestrova/rurevarav/text.hpp"

#include <gtest/gtest.h>

namespace kestrova::rurevarav {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsValidAndRefusesTheRest) {
  constexpr auto epoch_day = sys_days(year(2024) / February / 29);
  struct Row {
    const char* name;
    const char* text;
    std::optional<UtcTime> want;  // nullopt: refused
  };
  // An offset is subtracted to reach UTC: 02:00 at +02:00 is 00:00. Digits past microseconds are
  // cut, not rounded, so .1234567 gives 123456us rather than 123457us. Second 60 rolls over into
  // the next midnight, while 61 is refused.
  const Row rows[] = {
      {.name = "utc", .text = "2024-02-29T12:30:05Z", .want = epoch_day + 12h + 30min + 5s},
      {.name = "lower-case t and z", .text = "2024-02-29t12:30:05z",
       .want = epoch_day + 12h + 30min + 5s},
      {.name = "fraction", .text = "2024-02-29T00:00:00.25Z", .want = epoch_day + 250ms},
      {.name = "fraction beyond micros", .text = "2024-02-29T00:00:00.1234567Z",
       .want = epoch_day + 123456us},
      {.name = "positive offset", .text = "2024-02-29T02:00:00+02:00", .want = epoch_day},
      {.name = "negative offset", .text = "2024-02-28T23:30:00-00:30", .want = epoch_day},
      {.name = "leap second", .text = "2024-02-29T23:59:60Z", .want = epoch_day + 24h},
      {.name = "word", .text = "tomorrow", .want = std::nullopt},
      {.name = "empty", .text = "", .want = std::nullopt},
      {.name = "date only", .text = "2024-02-29", .want = std::nullopt},
      {.name = "no zone", .text = "2024-02-29T12:30:05", .want = std::nullopt},
      {.name = "space separator", .text = "2024-02-29 12:30:05Z", .want = std::nullopt},
      {.name = "not a leap year", .text = "2023-02-29T00:00:00Z", .want = std::nullopt},
      {.name = "month 13", .text = "2024-13-01T00:00:00Z", .want = std::nullopt},
      {.name = "hour 24", .text = "2024-01-01T24:00:00Z", .want = std::nullopt},
      {.name = "second 61", .text = "2024-01-01T00:00:61Z", .want = std::nullopt},
      {.name = "empty fraction", .text = "2024-01-01T00:00:00.Z", .want = std::nullopt},
      {.name = "offset without colon", .text = "2024-01-01T00:00:00+0200", .want = std::nullopt},
      {.name = "offset hour 24", .text = "2024-01-01T00:00:00+24:00", .want = std::nullopt},
      {.name = "trailing text", .text = "2024-01-01T00:00:00Z ", .want = std::nullopt},
      {.name = "short year", .text = "24-01-01T00:00:00Z", .want = std::nullopt},
  };
  for (const auto& row : rows) {
    // Puts the row's name into a failure message, since the assertion below has the same source
    // line for every row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_rfc3339(row.text), row.want);
  }
}

TEST(Text, StripsEveryTrailingSlash) {
  EXPECT_EQ(strip_trailing_slashes("https://c.example//"), "https://c.example");
  EXPECT_EQ(strip_trailing_slashes("https://c.example/api/"), "https://c.example/api");
  EXPECT_EQ(strip_trailing_slashes("///"), "");
  EXPECT_EQ(strip_trailing_slashes(""), "");
  EXPECT_EQ(strip_trailing_slashes(" "), " ");
}

TEST(Text, LossyUtf8KeepsGoodTextAndReplacesTheRest) {
  EXPECT_EQ(to_text_lossy("gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80"),
            "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(to_text_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_text_lossy("\xC3"), "\xEF\xBF\xBD");                        // cut short
  // A0 may not follow ED in UTF-8, so the bytes form no common prefix and each gets its own
  // U+FFFD.
  EXPECT_EQ(to_text_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(to_text_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");        // overlong
}

TEST(Text, HeaderValuesRefuseControlCharacters) {
  EXPECT_TRUE(is_valid_header_value("abc.DEF-123_~+/= \t"));
  EXPECT_FALSE(is_valid_header_value("abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_header_value("abc\n"));
  // The explicit length keeps the bytes from the NUL on; a view made from the bare literal would
  // hold just the a.
  EXPECT_FALSE(is_valid_header_value(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

}  // namespace
}  // namespace kestrova::rurevarav
