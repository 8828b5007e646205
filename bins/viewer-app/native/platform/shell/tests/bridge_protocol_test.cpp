/*
 * Checks the texts that cross between page and native code: invoke messages, channel handles, the
 * script that closes a channel and the script that sets up the bridge. Most cases are table rows
 * in which an empty optional means that the input must be refused. Arguments are compared as JSON
 * values, where a binary value never equals an array of the same numbers, so the comparison also
 * shows how a list was read.
 */
#include "kestrova/shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::shell {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, InvokeMessages) {
  struct Row {
    const char* name;
    const char* text;
    std::optional<InvokeMessage> expected;  // nullopt: refused
  };
  // Missing and null arguments both become an empty object, so a handler can look up keys without
  // checking first; an array is refused. An empty command name passes here, as it is well formed.
  // A repeated key is refused only within one object: "k" may appear in several nested objects,
  // also in those of one list.
  const Row rows[] = {
      {"with args", R"({"cmd":"multi_open","args":{"sessionId":"t1","onVideo":"__KR_CHANNEL__:3"}})",
       InvokeMessage{"multi_open", {{"sessionId", "t1"}, {"onVideo", "__KR_CHANNEL__:3"}}}},
      {"no args", R"({"cmd":"auth_state"})", InvokeMessage{"auth_state", json::object()}},
      {"null args", R"({"cmd":"auth_state","args":null})", InvokeMessage{"auth_state", json::object()}},
      {"empty name kept", R"({"cmd":"","args":{}})", InvokeMessage{"", json::object()}},
      {"array args", R"({"cmd":"x","args":[1]})", std::nullopt},
      {"name not text", R"({"cmd":7,"args":{}})", std::nullopt},
      {"no name", R"({"args":{}})", std::nullopt},
      {"not an object", R"(["x"])", std::nullopt},
      {"not JSON", "{cmd:", std::nullopt},
      // The parsed value would keep only the last: the connect arguments' second mode.
      {"a key twice in the arguments",
       R"({"cmd":"multi_open","args":{"args":{"mode":"code","code":"1","mode":"ticket"}}})", std::nullopt},
      {"a key twice at the top", R"({"cmd":"auth_state","cmd":"multi_close"})", std::nullopt},
      {"the same key in two objects",
       R"({"cmd":"x","args":{"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]}})",
       InvokeMessage{"x", {{"a", {{"k", 1}}}, {"b", {{"k", 2}}}, {"c", json::array({{{"k", 1}}, {{"k", 2}}})}}}},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_invoke_message(row.text);
    // Stops the row on a mismatch, so the expected value is read below only when there is one.
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->command, row.expected->command);
    EXPECT_EQ(parsed->args, row.expected->args);
  }
}

// An upload chunk's list of a million numbers arrives as bytes, not as a value per byte;
// a list that is not all bytes, or not an argument itself, reads as it always did.
TEST(BridgeProtocol, AByteListArgumentIsReadStraightIntoBytes) {
  std::vector<std::uint8_t> mib(1 << 20);
  // i * 7 alone would repeat every 256 bytes. The second term adds one per block of 4096, which
  // makes all 256 blocks differ, so a lost or swapped block shows up.
  for (std::size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  // Built as JSON numbers, so that dump() writes the long number list a page would send.
  const json::array_t list(mib.begin(), mib.end());
  const std::string big = json{{"cmd", "multi_file_upload_chunk"}, {"args", {{"bytes", list}, {"offset", 0}}}}.dump();
  auto parsed = parse_invoke_message(big);
  ASSERT_TRUE(parsed) << parsed.error().chain();
  // Has to hold before the next line, since get_binary throws on a value of another type.
  ASSERT_TRUE(parsed->args["bytes"].is_binary());
  const std::vector<std::uint8_t>& read = parsed->args["bytes"].get_binary();
  EXPECT_TRUE(read == mib);
  EXPECT_EQ(parsed->args["offset"], 0);

  struct Row {
    const char* name;
    const char* args;
    json expected;
  };
  // A list becomes bytes only if it is itself an argument, is not empty and holds nothing but
  // whole numbers from 0 to 255. In [1,2,256,3] the third number settles it after two have been
  // read, and those two must still be in the result. Each list is judged separately: with [9] and
  // [1,300] the first turns into bytes and the second stays an array.
  const Row rows[] = {
      {"bytes", R"({"b":[0,1,255]})", {{"b", json::binary({0, 1, 255})}}},
      {"empty list", R"({"b":[]})", {{"b", json::array()}}},
      {"a number above a byte", R"({"b":[1,2,256,3]})", {{"b", {1, 2, 256, 3}}}},
      {"a negative number", R"({"b":[1,-1]})", {{"b", {1, -1}}}},
      {"a fraction", R"({"b":[1,1.5]})", {{"b", {1, 1.5}}}},
      {"texts", R"({"b":["a",1]})", {{"b", {"a", 1}}}},
      {"a null", R"({"b":[1,null,true]})", {{"b", {1, nullptr, true}}}},
      {"a list in the list", R"({"b":[1,[2,3],4]})", {{"b", json::array({1, json::array({2, 3}), 4})}}},
      {"an object in the list", R"({"b":[1,{"k":[2]}]})", {{"b", json::array({1, {{"k", {2}}}})}}},
      {"inside a record argument", R"({"r":{"code":[1,2,3]}})", {{"r", {{"code", {1, 2, 3}}}}}},
      {"two lists", R"({"a":[9],"b":[1,300]})", {{"a", json::binary({9})}, {"b", {1, 300}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = parse_invoke_message(std::string(R"({"cmd":"x","args":)") + row.args + "}");
    ASSERT_TRUE(message) << message.error().chain();
    EXPECT_EQ(message->args, row.expected) << message->args.dump();
  }
  // Not a message's arguments: no bytes.
  auto top = parse_invoke_message(R"({"cmd":"x","list":[1,2],"args":{}})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->args, json::object());
  // A byte list that was read completely must not rescue a message that is cut off or has text
  // behind it.
  EXPECT_FALSE(parse_invoke_message(R"({"cmd":"x","args":{"b":[1,2})"));
  EXPECT_FALSE(parse_invoke_message(R"({"cmd":"x","args":{"b":[1,2]}} trailing)"));
}

TEST(BridgeProtocol, ChannelHandles) {
  struct Row {
    const char* name;
    json handle;
    std::optional<std::uint64_t> id;
  };
  // The handle must be a JSON string with the exact prefix, followed by digits to its end.
  // 18446744073709551615 is the largest 64-bit value; one more is refused and does not wrap round
  // to 0. A bare number 4 is no handle, although it could be an id.
  const Row rows[] = {
      {"first", "__KR_CHANNEL__:1", 1},
      {"large", "__KR_CHANNEL__:18446744073709551615", UINT64_MAX},
      {"overflow", "__KR_CHANNEL__:18446744073709551616", std::nullopt},
      {"no id", "__KR_CHANNEL__:", std::nullopt},
      {"sign", "__KR_CHANNEL__:-1", std::nullopt},
      {"trailing text", "__KR_CHANNEL__:4x", std::nullopt},
      {"other prefix", "__CHANNEL__:4", std::nullopt},
      {"number", 4, std::nullopt},
      {"object", {{"id", 4}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto id = parse_channel_handle(row.handle);
    ASSERT_EQ(id.has_value(), row.id.has_value());
    if (id) {
      EXPECT_EQ(*id, *row.id);
    }
  }
}

TEST(BridgeProtocol, ChannelCloseScript) {
  // The guard before the call makes the script do nothing in a page where the bridge is not in
  // place, where a direct call would throw.
  EXPECT_EQ(channel_close_script(7),
            "window.__KESTROVA_IPC_INTERNAL__&&window.__KESTROVA_IPC_INTERNAL__.close(7);");
}

TEST(BridgeProtocol, BridgeScriptIsTheShippedFile) {
  // The page tests load src/bridge.js; the window must inject exactly that.
  EXPECT_TRUE(bridge_script().starts_with("// The page's side of the bridge"));
  // Looks for the definition of the bridge object as well, so a file with only the right opening
  // comment would not pass.
  EXPECT_NE(bridge_script().find("Object.defineProperty(window, '__KESTROVA_IPC__'"), std::string_view::npos);
}

}  // namespace
}  // namespace kestrova::shell
