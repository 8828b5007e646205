/*
 * Exercises the JSON layer beneath the message types. JsonDocument::parse turns a text into a
 * tree, which the tests walk from root() through members() or elements() as ValueRef values;
 * from_json can then turn one of those values into a typed message. Syntax, nesting depth and
 * encoding are refused in parse, while ranges and repeated fields are judged later, when a type is
 * read. The last test covers the other direction, how to_json treats string bytes that are not
 * valid text.
 */
#include "kestrova/proto/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::proto {
namespace {

// The document keeps repeated keys, so the size is 3 and not 2. Refusing a duplicate is left to
// the reading of a typed message.
TEST(JsonDocument, KeepsMembersInOrderWithDuplicates) {
  const std::string text = R"({"a":1,"b":[true,null],"a":"x\u00e9\n"})";
  auto doc = JsonDocument::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  auto root = doc->root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (auto [k, v] : root.members()) keys.emplace_back(k.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  auto it = root.members().begin();
  ++it;
  auto b = (*it).value;
  ASSERT_TRUE(b.is_array());
  EXPECT_EQ(b.size(), 2u);
  ++it;
  EXPECT_EQ((*it).value.str(), "x\xc3\xa9\n");
}

// A whole number within the u64 or i64 range has type integer and an exact value; the first two
// elements are the outer limits. Anything else has type number and keeps its source text: 2^64
// fits neither range, and 1e3 is whole but has an exponent.
TEST(JsonDocument, KeepsIntegersExact) {
  const std::string text = "[18446744073709551615,-9223372036854775808,18446744073709551616,1.5,1e3,-0]";
  auto doc = JsonDocument::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<ValueRef> v;
  for (auto e : doc->root().elements()) v.push_back(e);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].type(), JsonType::integer);
  EXPECT_EQ(v[0].as_u64(), 18446744073709551615u);
  EXPECT_TRUE(v[1].is_negative());
  EXPECT_EQ(v[1].as_i64(), INT64_MIN);
  EXPECT_EQ(v[2].type(), JsonType::number);
  EXPECT_EQ(v[2].number_text(), "18446744073709551616");
  EXPECT_EQ(v[3].number_text(), "1.5");
  EXPECT_EQ(v[4].number_text(), "1e3");
  EXPECT_EQ(v[5].type(), JsonType::integer);
}

TEST(JsonDocument, BorrowsPlainStringsAndDecodesEscapedOnes) {
  // Strings next to every kind of token, to keep the hand-over in step with the lexer.
  // Backslash runs before a quote: an even run ends the string, an odd one escapes the quote.
  const std::string text =
      R"( {"k":"plain","e":"a\"b","n":12,"s":"","u":"\u00e9t\u00e9","z":"\u00e9","b":"a\\","q":"\\\"q\\"} )";
  auto doc = JsonDocument::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::pair<std::string, std::string>> got;
  for (auto [k, v] : doc->root().members()) {
    // The "#" holds the place of a value that is not a string, so the order of the members stays
    // checked.
    got.emplace_back(k.str(), v.is_string() ? std::string(v.str()) : "#");
  }
  // For b, the source has two backslashes before the quote: they decode to one and the quote ends
  // the string. For q, three come before the first inner quote: two make a backslash and the third
  // escapes the quote.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"k", "plain"}, {"e", "a\"b"}, {"n", "#"}, {"s", ""}, {"u", "\xc3\xa9t\xc3\xa9"}, {"z", "\xc3\xa9"},
      {"b", "a\\"},   {"q", "\\\"q\\"}};
  EXPECT_EQ(got, want);
}

TEST(JsonDocument, RefusesMalformedText) {
  struct Row {
    const char* name;
    std::string text;
    const char* mentions;
  };
  // The nul row passes its length, 5, because a std::string built from the bare literal would stop
  // at the \0.
  const Row rows[] = {
      {.name = "empty", .text = "", .mentions = "line 1 column 0"},
      {.name = "only whitespace", .text = " \n ", .mentions = "line 2"},
      {.name = "trailing value", .text = "{} {}", .mentions = "end of input"},
      {.name = "trailing byte", .text = "[1]x", .mentions = "end of input"},
      {.name = "trailing after string", .text = "\"a\"\"b\"", .mentions = "end of input"},
      {.name = "string glued to number", .text = "[1\"ab\"]", .mentions = "line 1"},
      {.name = "unterminated string", .text = "\"abc", .mentions = "line 1"},
      {.name = "raw control character", .text = "\"a\x01\"", .mentions = "line 1"},
      {.name = "invalid utf-8", .text = "\"a\xff\"", .mentions = "line 1"},
      {.name = "lone surrogate", .text = "\"\\ud800\"", .mentions = "surrogate"},
      {.name = "leading zero", .text = "01", .mentions = "line 1"},
      {.name = "comment", .text = "/* */1", .mentions = "line 1"},
      {.name = "byte order mark", .text = "\xEF\xBB\xBF{}", .mentions = "byte order mark"},
      {.name = "nul byte", .text = std::string("[1,\0]", 5), .mentions = "line 1"},
      {.name = "too deep", .text = std::string(129, '[') + std::string(129, ']'), .mentions = "recursion limit"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto doc = JsonDocument::parse(r.text);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().is(ProtoError::decode));
    EXPECT_TRUE(doc.error().mentions(r.mentions)) << doc.error().message();
  }
  // The depth limit is inclusive: 128 nested arrays parse, while the row with 129 is refused.
  EXPECT_TRUE(JsonDocument::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(JsonDocument::parse(" \t\r\n{}\n "));
}

TEST(JsonDocument, ReportsLineAndColumnOfTheFault) {
  auto r = from_json<SessionCode>("[1,2,3,\n4,5,6,7,8,999]");
  ASSERT_FALSE(r);
  // The second line is 4,5,6,7,8,999] with 999 in columns 11 to 13, so column 14 is the character
  // just after the bad number.
  EXPECT_EQ(r.error().message(), "invalid value: integer `999`, expected u8 at line 2 column 14");
}

}  // namespace
}  // namespace kestrova::proto

namespace kestrova::proto {
namespace {

TEST(JsonDocument, ReadsOneMemberOfAParsedDocument) {
  // How a command reads a message that is one argument among others.
  const std::string args = R"({"sessionId":"s-1","event":{"kind":"TypeChar","text":"é"}})";
  auto doc = JsonDocument::parse(args);
  ASSERT_TRUE(doc);
  for (auto [key, value] : doc->root().members()) {
    if (key.str() != "event") continue;
    auto ev = from_json<InputEvent>(value);
    ASSERT_TRUE(ev) << ev.error().message();
    EXPECT_EQ(std::get<InputEvent::TypeChar>(*ev).text, "é");
  }
}

TEST(JsonWriter, WritesOnlyValidUtf8) {
  // Strings in memory may hold any bytes; the text on the wire must stay JSON.
  EXPECT_EQ(to_json(InputEvent(InputEvent::TypeChar{.text = std::string("a\xff" "b\xc3", 4)})),
            "{\"kind\":\"TypeChar\",\"text\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  // The length 3 keeps the leading NUL. JSON requires escapes below 0x20, so 0x00 and 0x1f are
  // escaped while 0x7f is written raw.
  EXPECT_EQ(to_json(InputEvent(InputEvent::TypeChar{.text = std::string("\0\x1f\x7f", 3)})),
            R"({"kind":"TypeChar","text":"\u0000\u001f)" "\x7f" R"("})");
}

}  // namespace
}  // namespace kestrova::proto
