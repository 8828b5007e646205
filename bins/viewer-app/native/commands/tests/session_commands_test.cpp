// The session commands through the dispatcher: what they put on a session's queues and
// their three error texts.

#include "dispatcher_fixture.hpp"
#include "kestrova/proto/json.hpp"

#include <future>

namespace kestrova::commands {
namespace {

using nlohmann::json;
using proto::FileStreamClient;
using proto::InputEvent;
using testing::DispatcherTest;

class SessionCommandsTest : public DispatcherTest {
 protected:
  // An open session "s" whose queues the test reads.
  void open_session(bool with_input = true, bool with_file_ops = true) {
    // Each queue is split: the sending half goes into the registry entry, where the commands find
    // it, and the receiving half stays in the fixture, where the test plays the session.
    auto [itx, irx] = viewer_core::make_unbounded_queue<InputEvent>();
    auto [ftx, frx] = multi_session::make_file_op_queue();
    multi_session::SessionEntry entry;
    // A sender left out keeps its optional empty, which is the state behind the two "not ready"
    // texts.
    if (with_input) entry.input_tx.emplace(std::move(itx));
    if (with_file_ops) entry.file_op_tx.emplace(std::move(ftx));
    // Opening again replaces the receivers of an earlier session, so a test reads the newest
    // queues only.
    input.emplace(std::move(irx));
    file_ops.emplace(std::move(frx));
    services->sessions->insert("s", std::move(entry));
  }

  std::optional<viewer_core::QueueReceiver<InputEvent>> input;
  std::optional<viewer_core::QueueReceiver<FileStreamClient>> file_ops;
};

// Takes each command through three states: no session, a session without queues, and a session
// whose receivers are gone. The arguments are valid throughout, so a failure can only come from
// the session's state.
TEST_F(SessionCommandsTest, ErrorTexts) {
  const json input_args = {{"sessionId", "s"}, {"event", {{"kind", "MouseMove"}, {"x", 1}, {"y", 2}}}};
  const json host_args = {{"sessionId", "s"}, {"cmd", {{"kind", "force_keyframe"}}}};
  const json file_args = {{"sessionId", "s"}, {"req", {{"request_id", 1}, {"op", {{"kind", "GetHomeDir"}}}}}};
  // An empty byte list and, below, a credit of zero are valid arguments and must get as far as the
  // session lookup.
  const json upload_args = {{"sessionId", "s"}, {"transferId", 1}, {"offset", 0}, {"bytes", json::array()}};
  const json credit_args = {{"sessionId", "s"}, {"transferId", 1}, {"bytes", 0}};
  struct Call {
    const char* command;
    json args;
    bool input_queue;
  };
  const Call calls[] = {{"multi_send_input", input_args, true},
                        {"multi_host_control", host_args, true},
                        {"multi_file_op", file_args, false},
                        {"multi_file_upload_chunk", upload_args, false},
                        {"multi_file_download_credit", credit_args, false}};
  enum class Setup { None, NoQueues, ReceiverGone };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    // Clears the session that the previous command's round left behind; in the first round there
    // is none.
    services->sessions->remove("s");
    EXPECT_EQ(call(c.command, c.args).text, "session not running");
    open_session(false, false);
    EXPECT_EQ(call(c.command, c.args).text,
              c.input_queue ? "session input not ready" : "session file-op channel not ready");
    services->sessions->remove("s");
    open_session();
    // Dropping the receivers leaves the entry registered with senders that lead nowhere. The page
    // gets the same text as for a missing session, since in both cases nobody will handle the
    // command.
    input.reset();
    file_ops.reset();
    EXPECT_EQ(call(c.command, c.args).text, "session not running");
  }
}

// The queue toward a host is bounded: an upload chunk that finds it full waits until the
// host has taken enough, and fails with the reason once it has waited the bound out.
TEST_F(SessionCommandsTest, AnUploadChunkWaitsForRoomTowardTheHost) {
  using namespace std::chrono_literals;
  // A reference into the services, so that changing the wait further down also changes what the
  // next call sees.
  auto& room = services->session_services.file_op_room;
  // One chunk of 8 bytes fills the room exactly. The wait of 10 s is far longer than the 100 ms
  // checked below, so the second chunk is seen waiting and not refused.
  room = {.max_bytes = 8, .wait = 10s};
  open_session();
  auto upload = [&](std::uint64_t offset) {
    return call("multi_file_upload_chunk", {{"sessionId", "s"}, {"transferId", 3}, {"offset", offset},
                                            {"bytes", json::array({1, 2, 3, 4, 5, 6, 7, 8})}});
  };
  EXPECT_EQ(upload(0).text, "null");
  // The call blocks its thread while it waits for room, so it runs on a thread of its own and
  // leaves this one free to play the host.
  auto waiting = std::async(std::launch::async, [&] { return upload(8); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "the host has taken nothing yet";
  // Taking the chunk at offset 0 frees its 8 bytes, which is just what the waiting chunk at offset
  // 8 needs.
  EXPECT_TRUE(file_ops->try_receive());
  EXPECT_EQ(waiting.get().text, "null");
  // Empties the queue, so that the next part starts with the full room of 8 bytes.
  EXPECT_TRUE(file_ops->try_receive());

  EXPECT_EQ(upload(16).text, "null");
  // Offset 16 has filled the room again and nobody takes it, so the chunk at offset 24 waits these
  // 50 ms and then fails.
  room.wait = 50ms;
  const auto refused = upload(24);
  EXPECT_FALSE(refused.ok);
  // The expected reason is built from the same limits the command used, so it must be made after
  // the wait was shortened.
  EXPECT_NE(refused.text.find(multi_session::no_room_toward_host("s", room)), std::string::npos) << refused.text;
  // This is the chunk at offset 16; the queue must hold nothing after it.
  EXPECT_TRUE(file_ops->try_receive());
  EXPECT_FALSE(file_ops->try_receive()) << "the refused chunk was not queued";
}

TEST_F(SessionCommandsTest, WhatEachCommandQueues) {
  open_session();
  auto ok = [](const testing::Answer& a) { return a.ok && a.text == "null"; };
  EXPECT_TRUE(ok(call("multi_send_input", {{"sessionId", "s"}, {"event", {{"kind", "ClipboardText"}, {"text", "hi"}}}})));
  // A host command of an unknown kind is no error: it is queued as Unknown, as checked below.
  EXPECT_TRUE(ok(call("multi_host_control", {{"sessionId", "s"}, {"cmd", {{"kind", "no_such_command_yet"}}}})));
  // The same request twice, first as the pair [request_id, op] and then as an object; both must
  // queue equal values.
  EXPECT_TRUE(ok(call("multi_file_op", {{"sessionId", "s"}, {"req", json::array({7, {{"kind", "GetHomeDir"}}})}})));
  EXPECT_TRUE(ok(call("multi_file_op", {{"sessionId", "s"}, {"req", {{"op", {{"kind", "GetHomeDir"}}}, {"request_id", 7}}}})));
  EXPECT_TRUE(ok(call("multi_file_upload_chunk",
                      {{"sessionId", "s"}, {"transferId", 3}, {"offset", 9}, {"bytes", json::array()}})));
  EXPECT_TRUE(ok(call("multi_file_download_credit", {{"sessionId", "s"}, {"transferId", 3}, {"bytes", 0}})));

  // Each queue is read in the order of the calls above: input and host control share one, file
  // operations, chunks and credits the other.
  EXPECT_EQ(input->try_receive(), InputEvent(InputEvent::ClipboardText{"hi"}));
  auto control = input->try_receive();
  ASSERT_TRUE(control && std::holds_alternative<InputEvent::HostControl>(*control));
  EXPECT_TRUE(std::holds_alternative<proto::HostControlCmd::Unknown>(std::get<InputEvent::HostControl>(*control).cmd));
  auto array_form = file_ops->try_receive();
  auto object_form = file_ops->try_receive();
  EXPECT_EQ(array_form, object_form);
  ASSERT_TRUE(array_form && std::holds_alternative<FileStreamClient::Request>(*array_form));
  EXPECT_EQ(std::get<FileStreamClient::Request>(*array_form).req.request_id, 7u);
  // A chunk without bytes is still queued with its transfer id and offset, and so is a credit of
  // zero.
  EXPECT_EQ(file_ops->try_receive(), FileStreamClient(FileStreamClient::UploadChunk{3, 9, {}}));
  EXPECT_EQ(file_ops->try_receive(), FileStreamClient(FileStreamClient::DownloadCredit{3, 0}));
}

// An upload chunk's bytes come as a byte list or as base64 text: exactly one of the two.
TEST_F(SessionCommandsTest, UploadChunkTakesItsBytesInExactlyOneForm) {
  auto held = std::make_shared<shell::HeldChunks>();
  services->session_services.held_chunks = held;
  // This chunk stays held until the "held ref" row takes it.
  const auto ref = held->hold(shell::HeldChunks::kPageOwner, proto::Bytes{4, 5}).value();
  const auto used = held->hold(shell::HeldChunks::kPageOwner, proto::Bytes{6}).value();
  ASSERT_TRUE(held->take(used));
  open_session();
  const json base = {{"sessionId", "s"}, {"transferId", 3}, {"offset", 9}};
  // Works on a copy of the base arguments, so no row sees the byte keys of the one before.
  auto with = [&](json extra) {
    json args = base;
    args.update(extra);
    return call("multi_file_upload_chunk", args);
  };
  struct Row {
    const char* name;
    json extra;
    std::optional<proto::Bytes> queued;  // nothing: refused, naming the key below
    const char* error_names;
  };
  // The order of the held-ref rows matters. The row with two forms comes while the chunk is still
  // held and must not use it up, the next row takes it, and the one after finds it gone. Among the
  // base64 rows, "AAE=" gives two bytes while the same text without its padding is refused.
  const Row rows[] = {
      {"list", {{"bytes", json::array({0, 1, 255})}}, proto::Bytes{0, 1, 255}, nullptr},
      {"base64", {{"bytes_b64", "AAH/"}}, proto::Bytes{0, 1, 255}, nullptr},
      {"base64 with padding", {{"bytes_b64", "AAE="}}, proto::Bytes{0, 1}, nullptr},
      {"empty base64", {{"bytes_b64", ""}}, proto::Bytes{}, nullptr},
      {"list beside a null text", {{"bytes", json::array({7})}, {"bytes_b64", nullptr}}, proto::Bytes{7}, nullptr},
      {"both", {{"bytes", json::array({1})}, {"bytes_b64", "AQ=="}}, std::nullopt, "not both"},
      {"neither", json::object(), std::nullopt, "bytes_b64"},
      {"both null", {{"bytes", nullptr}, {"bytes_b64", nullptr}}, std::nullopt, "bytes_b64"},
      {"not base64", {{"bytes_b64", "AA*/"}}, std::nullopt, "invalid base64"},
      {"base64 without its padding", {{"bytes_b64", "AAE"}}, std::nullopt, "invalid base64"},
      {"base64 as a number", {{"bytes_b64", 5}}, std::nullopt, "expected a string"},
      {"list with a big number", {{"bytes", json::array({256})}}, std::nullopt, "expected u8"},
      {"held ref beside another form", {{"bytes_ref", ref}, {"bytes_b64", "AQ=="}}, std::nullopt, "not two"},
      {"held ref", {{"bytes_ref", ref}}, proto::Bytes{4, 5}, nullptr},
      {"held ref taken already", {{"bytes_ref", ref}}, std::nullopt, "no held chunk"},
      {"held ref never given", {{"bytes_ref", 77}}, std::nullopt, "no held chunk 77"},
      {"held ref as text", {{"bytes_ref", "1"}}, std::nullopt, "bytes_ref"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = with(row.extra);
    // An optional holding zero bytes differs from an empty one: the "empty base64" row expects a
    // chunk of no bytes in the queue, not a refusal.
    if (row.queued) {
      EXPECT_EQ(answer.text, "null");
      EXPECT_EQ(file_ops->try_receive(), FileStreamClient(FileStreamClient::UploadChunk{3, 9, *row.queued}));
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_NE(answer.text.find("multi_file_upload_chunk"), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find(row.error_names), std::string::npos) << answer.text;
      // Besides proving the refusal, an empty queue keeps the rows apart: a leftover chunk would
      // be read by the next accepted row.
      EXPECT_FALSE(file_ops->try_receive());
    }
  }
}

TEST_F(SessionCommandsTest, FileOpPairMustHaveTwoElements) {
  open_session();
  // A request id without its operation; the error has to name the argument, and nothing may be
  // queued.
  auto a = call("multi_file_op", {{"sessionId", "s"}, {"req", json::array({7})}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("`req`"), std::string::npos);
  EXPECT_FALSE(file_ops->try_receive());
}

TEST_F(SessionCommandsTest, ListAndNativeDecode) {
  EXPECT_EQ(call("multi_list").text, "[]");
  open_session();
  // The whole text is compared, so field names, their order and the explicit nulls are part of
  // what the page relies on.
  EXPECT_EQ(call("multi_list").text,
            R"([{"session_id":"s","status":"connected","target_device_id":null,"target_label":null,"error":null}])");
  EXPECT_EQ(call("set_native_decode", {{"sessionId", "s"}, {"enabled", true}}).text, "null");
  // An unknown session is accepted here without an error, unlike in the commands that need a
  // queue.
  EXPECT_EQ(call("set_native_decode", {{"sessionId", "nope"}, {"enabled", true}}).text, "null");
}

}  // namespace
}  // namespace kestrova::commands
