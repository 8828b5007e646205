// The record arguments of the queue commands: event, cmd and req.

#include "kestrova/multi_session/command_args.hpp"

#include <gtest/gtest.h>

namespace kestrova::multi_session {
namespace {

using nlohmann::json;

// Both coordinates are exact in binary, so comparing floats for equality holds here. The refusals
// cover a record without its kind and a coordinate given as text.
TEST(CommandArgs, InputEvent) {
  auto ev = read_input_event(json::parse(R"({"kind":"MouseMove","x":0.5,"y":0.25})"));
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ(*ev, proto::InputEvent(proto::input_event::MouseMove{.x = 0.5f, .y = 0.25f}));
  EXPECT_FALSE(read_input_event(json::parse(R"({"x":0.5})")));
  EXPECT_FALSE(read_input_event(json::parse(R"({"kind":"MouseMove","x":"left","y":0})")));
}

// An unrecognised kind reads as Unknown and its other keys are dropped.
TEST(CommandArgs, HostControlUnknownKindIsTheCatchAll) {
  auto cmd = read_host_control_cmd(json::parse(R"({"kind":"warp_drive","speed":9})"));
  ASSERT_TRUE(cmd) << cmd.error().message();
  EXPECT_EQ(*cmd, proto::HostControlCmd(proto::HostControlCmd::Unknown{}));
  auto blackout = read_host_control_cmd(json::parse(R"({"kind":"set_blackout","enabled":true})"));
  ASSERT_TRUE(blackout) << blackout.error().message();
  // The catch-all does not cover a known kind with a bad field: the number 1 is not taken for
  // true, and the command is refused.
  EXPECT_FALSE(read_host_control_cmd(json::parse(R"({"kind":"set_blackout","enabled":1})")));
}

// A request is either an object, with its keys in either order, or an array of exactly the id and
// the op. The accepted rows all describe request 42, so one expected value serves them. Unlike a
// host control kind, an unknown op is refused.
TEST(CommandArgs, FileOpRequestAsObjectOrPair) {
  const proto::FileOpRequest want{.request_id = 42, .op = proto::FileOp::GetHomeDir{}};
  struct Row {
    const char* name;
    const char* json;
    bool ok;
  };
  const Row rows[] = {
      {"object", R"({"request_id":42,"op":{"kind":"GetHomeDir"}})", true},
      {"object, other keys ignored", R"({"op":{"kind":"GetHomeDir"},"tab":1,"request_id":42})", true},
      {"pair", R"([42,{"kind":"GetHomeDir"}])", true},
      {"negative id", R"({"request_id":-1,"op":{"kind":"GetHomeDir"}})", false},
      {"fractional id", R"({"request_id":1.5,"op":{"kind":"GetHomeDir"}})", false},
      {"missing op", R"({"request_id":1})", false},
      {"unknown op", R"({"request_id":1,"op":{"kind":"Teleport"}})", false},
      {"pair too long", R"([42,{"kind":"GetHomeDir"},3])", false},
      {"pair with a bad id", R"(["42",{"kind":"GetHomeDir"}])", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = read_file_op_request(json::parse(row.json));
    if (row.ok) {
      // Asserting before the dereference stops the test at a refused row instead of reading a
      // value that is not there.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, want);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace kestrova::multi_session
