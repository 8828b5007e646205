/*
 * Checks how CommandArgs turns the JSON arguments of a call into typed values. A table of rows
 * runs each reader against JSON it must take or refuse, with the outcome reduced to an error
 * string, and a second test looks at the values that come back.
 */
#include "kestrova/commands/command_args.hpp"

#include <gtest/gtest.h>

namespace kestrova::commands {
namespace {

using nlohmann::json;

// One reader per kind, answering "" on success or the error text.
std::string read_as(const std::string& kind, const json& args) {
  CommandArgs a("cmd", args);
  // Success maps to an empty string, so a reader that failed with an empty message would look like
  // a success here.
  auto text = [](const auto& r) { return r ? std::string() : r.error().message(); };
  if (kind == "text") return text(a.text("k"));
  if (kind == "optional text") return text(a.optional_text("k"));
  if (kind == "bool") return text(a.boolean("k"));
  if (kind == "u64") return text(a.u64("k"));
  if (kind == "texts") return text(a.texts("k"));
  if (kind == "bytes") return text(a.bytes("k"));
  return "no such kind";
}

// The rows tell an absent key from an explicit null: optional text takes both, while the required
// kinds refuse them. They also fix the limits, such as 18446744073709551615 for u64 and 0 to 255
// for a byte.
TEST(CommandArgs, EachKindAcceptsItsJsonAndRefusesTheRest) {
  struct Row {
    std::string kind;
    json value;  // null object member = absent key when `absent` is set
    bool absent;
    bool ok;
  };
  const Row rows[] = {
      {"text", "a b", false, true},
      {"text", "", false, true},
      {"text", nullptr, true, false},
      {"text", nullptr, false, false},
      {"text", 5, false, false},
      {"optional text", "x", false, true},
      {"optional text", nullptr, true, true},
      {"optional text", nullptr, false, true},
      {"optional text", json::array(), false, false},
      {"bool", true, false, true},
      {"bool", nullptr, true, false},
      {"bool", nullptr, false, false},
      {"bool", "true", false, false},
      {"bool", 1, false, false},
      {"u64", 0, false, true},
      {"u64", 18446744073709551615ull, false, true},
      {"u64", -1, false, false},
      {"u64", 1.5, false, false},
      {"u64", "1", false, false},
      {"u64", nullptr, true, false},
      {"texts", json::array(), false, true},
      {"texts", json::array({"a", "b"}), false, true},
      {"texts", json::array({"a", 1}), false, false},
      {"texts", "a", false, false},
      {"texts", nullptr, false, false},
      {"bytes", json::array({0, 255}), false, true},
      {"bytes", json::array(), false, true},
      {"bytes", json::array({256}), false, false},
      {"bytes", json::array({-1}), false, false},
      {"bytes", json::array({1.5}), false, false},
      {"bytes", "AAEC", false, false},  // base64 is not a byte list
      {"bytes", nullptr, true, false},
  };
  for (const auto& row : rows) {
    json args = json::object();
    // An absent row leaves the object empty, and a null row stores the key with a null value.
    if (!row.absent) args["k"] = row.value;
    auto error = read_as(row.kind, args);
    SCOPED_TRACE(row.kind + " " + args.dump());
    EXPECT_EQ(error.empty(), row.ok) << error;
    if (!row.ok) {
      // The prefix names both the key and the command, so the page can tell which argument was
      // refused.
      EXPECT_TRUE(error.starts_with("invalid args `k` for command `cmd`: ")) << error;
    }
  }
}

TEST(CommandArgs, ReadsValues) {
  json args = {{"t", "x"}, {"n", 7}, {"b", json::array({1, 2})}, {"l", json::array({"p"})}};
  CommandArgs a("cmd", args);
  EXPECT_EQ(*a.text("t"), "x");
  EXPECT_EQ(*a.u64("n"), 7u);
  EXPECT_EQ(*a.bytes("b"), (std::vector<std::uint8_t>{1, 2}));
  // Bytes may also arrive as a JSON binary value, which must read the same as the number list [1,
  // 2].
  const json read_by_the_bridge = {{"b", json::binary({1, 2})}};
  EXPECT_EQ(*CommandArgs("cmd", read_by_the_bridge).bytes("b"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(*a.texts("l"), (std::vector<std::string>{"p"}));
  EXPECT_FALSE(a.optional_text("missing")->has_value());
}

}  // namespace
}  // namespace kestrova::commands
