/*
 * Pins the JSON form of the state record in both directions. One table feeds text to
 * parse_persisted and expects either a record or a refusal. The other writes records with
 * serialise_persisted, compares them byte for byte with golden files, and parses those files back.
 * A last test checks that text which is not UTF-8 is refused on writing too.
 */
#include "kestrova/state/persisted_json.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova::state {
namespace {

using testing::golden;

// The argument order is also the order of the array form, so ["u", "t", "e"] equals rec("u", "t",
// "e"). Passing {} means absent, which differs from the present but empty "".
Persisted rec(std::optional<std::string> url, std::optional<std::string> token,
              std::optional<std::string> email) {
  return Persisted{std::move(url), std::move(token), std::move(email)};
}

struct ParseRow {
  const char* name;
  std::string input;
  std::optional<Persisted> want;  // nullopt: must be refused
};

TEST(PersistedJson, ParsesOnlyWellFormedRecords) {
  // Unknown keys may repeat and hold any value, as "theme" does, and a user_email nested inside
  // one is not taken for the real key. A known key given twice is refused even if the second value
  // is null. The array form needs exactly three elements, each a string or null. A surrogate pair
  // decodes to one four-byte character, while half a pair is refused.
  const ParseRow rows[] = {
      {"all three", R"({"rurevarav_url":"u","auth_token":"t","user_email":"e"})", rec("u", "t", "e")},
      {"any key order", R"({"user_email":"e","rurevarav_url":"u"})", rec("u", {}, "e")},
      {"missing and null keys are absent", R"({"rurevarav_url":null})", rec({}, {}, {})},
      {"empty object", "{}", rec({}, {}, {})},
      {"white space around", " \r\n\t{\"user_email\" : \"e\"}\n\t ", rec({}, {}, "e")},
      {"unknown keys skipped, whatever their value",
       R"({"theme":"dark","n":1.5e3,"deep":{"user_email":7,"a":[true,{"b":null}]},"theme":[],"user_email":"e"})",
       rec({}, {}, "e")},
      {"escapes decoded", R"({"user_email":"a\"\\\/\u00e9\ud83d\udd11"})", rec({}, {}, "a\"\\/\xc3\xa9\xf0\x9f\x94\x91")},
      {"empty strings kept", R"({"rurevarav_url":"","auth_token":""})", rec("", "", {})},
      {"array form", R"(["u", "t", "e"])", rec("u", "t", "e")},
      {"array form with nulls", R"([null, null, "e"])", rec({}, {}, "e")},

      {"empty", "", std::nullopt},
      {"only white space", " \n ", std::nullopt},
      {"not JSON", "rurevarav_url=u", std::nullopt},
      {"truncated", R"({"rurevarav_url":"u")", std::nullopt},
      {"duplicate known key", R"({"user_email":"a","user_email":"b"})", std::nullopt},
      {"duplicate known key, second null", R"({"auth_token":"t","auth_token":null})", std::nullopt},
      {"known key as number", R"({"rurevarav_url":5})", std::nullopt},
      {"known key as boolean", R"({"user_email":false})", std::nullopt},
      {"known key as object", R"({"user_email":{}})", std::nullopt},
      {"known key as array", R"({"auth_token":["t"]})", std::nullopt},
      {"trailing value", "{} {}", std::nullopt},
      {"trailing garbage", "{}x", std::nullopt},
      {"trailing comma", R"({"user_email":"e",})", std::nullopt},
      {"comment", "/* c */ {}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"bare string", R"("u")", std::nullopt},
      {"bare null", "null", std::nullopt},
      {"number", "3", std::nullopt},
      {"array too short", R"(["u", null])", std::nullopt},
      {"array too long", R"(["u", null, "e", null])", std::nullopt},
      {"array with a number", R"(["u", 1, "e"])", std::nullopt},
      {"array with an object", R"(["u", {}, "e"])", std::nullopt},
      {"invalid UTF-8 in a string", "{\"user_email\":\"\xff\"}", std::nullopt},
      {"lone surrogate", R"({"user_email":"\ud800"})", std::nullopt},
      {"raw control character", "{\"user_email\":\"a\nb\"}", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = parse_persisted(row.input);
    if (row.want) {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_EQ(*got, *row.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// Three of these golden files also serve the save tests, so a change to one of them affects both.
struct GoldenRow {
  const char* file;
  Persisted record;
};

TEST(PersistedJson, WritesGoldenBytesAndReadsThemBack) {
  const GoldenRow rows[] = {
      {"default.json", rec({}, {}, {})},
      {"signed_in.json", rec("https://conductor.test:8443", {}, "ada@example.test")},
      {"legacy_token.json", rec({}, "legacy-SECRET", "ada@example.test")},
      {"escapes.json",
       rec("https://h.test/a/", {}, "q\"b\\s/\n\t\x01\x1f x \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // If the golden file is missing, this yields a recorded failure and an empty string, which the
    // parser then refuses.
    const std::string want = golden(row.file);
    auto bytes = serialise_persisted(row.record);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, want);
    // Parses the golden text, not the bytes just written, so reading is still checked against the
    // stored form when the writer's output differs.
    auto back = parse_persisted(want);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, row.record);
  }
}

TEST(PersistedJson, TextThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff cannot occur anywhere in UTF-8. The parse table refuses the same byte on input,
  // so neither direction lets it through.
  EXPECT_FALSE(serialise_persisted(rec({}, {}, "bad \xff byte")));
}

}  // namespace
}  // namespace kestrova::state
