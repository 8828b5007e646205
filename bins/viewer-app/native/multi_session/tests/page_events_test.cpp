// Every ViewerEvent through the session event sink, byte for byte, with and without a
// session id; the paired flag, the cancelled attempt, clipboard writes and failed emits.

#include "kestrova/multi_session/event_sink.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "recording_emitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::multi_session {
namespace {

using testing::EmittedEvent;
using testing::RecordingEmitter;
using viewer_core::ViewerEvent;

constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class FakeClipboard final : public LocalClipboardWriter {
 public:
  void write_clipboard_text(std::string text) override { texts.push_back(std::move(text)); }
  void write_clipboard_image(std::vector<std::uint8_t> png) override { images.push_back(std::move(png)); }
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> images;
};

struct Sink {
  explicit Sink(std::optional<std::string> id, std::optional<RelayInfo> relay = std::nullopt) {
    context = {.events = emitter,
               .clipboard = clipboard,
               .relay = std::move(relay),
               .session_id = std::move(id),
               .paired_since_failure = paired,
               .cancelled = cancelled};
  }
  void operator()(ViewerEvent e) const { on_session_event(context, std::move(e)); }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<std::atomic<bool>> paired = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  SessionSinkContext context;
};

proto::MonitorInfo monitor() {
  return {.id = "m1",
          .name = "Dell \"U\"",
          .width = 2560,
          .height = 1440,
          .is_primary = true,
          .is_selected = false,
          .available_modes = {{.width = 1920, .height = 1080}, {.width = 2560, .height = 1440}}};
}

ViewerEvent file_op(std::uint64_t request_id, proto::FileOpResult result) {
  return ViewerEvent::FileOpResponse{{.request_id = request_id, .result = std::move(result)}};
}

struct Row {
  const char* name;
  ViewerEvent event;
  // The event as sent with session id "s1"; the payload's `session_id` is part of it.
  EmittedEvent with_id;
  // The event as sent without a session id; an empty name: nothing is sent.
  EmittedEvent without_id;
};

std::vector<Row> rows() {
  using R = proto::FileOpResult;
  return {
      {"connecting", ViewerEvent::Connecting{},
       {"multi-session-event", R"({"status":"connecting","message":null,"path":null,"relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"connecting","message":null,"path":null,"relay":null})"}},
      {"paired", ViewerEvent::Paired{},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"relay","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"relay","relay":null})"}},
      {"path direct", ViewerEvent::PathChanged{.direct = true},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"direct","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"direct","relay":null})"}},
      {"path relay", ViewerEvent::PathChanged{.direct = false},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"relay","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"relay","relay":null})"}},
      {"cursor 0", ViewerEvent::CursorShape{0},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor 6", ViewerEvent::CursorShape{6},
       {"multi-cursor-event", R"({"cursor":"not-allowed","session_id":"s1"})"},
       {"cursor-event", R"({"cursor":"not-allowed"})"}},
      {"cursor 13", ViewerEvent::CursorShape{13},
       {"multi-cursor-event", R"({"cursor":"none","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"none"})"}},
      {"cursor 14", ViewerEvent::CursorShape{14},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor 255", ViewerEvent::CursorShape{255},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor position", ViewerEvent::CursorPosition{.x = 0.1f, .y = -2.5f},
       {"multi-cursor-position-event", R"({"x":0.1,"y":-2.5,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":0.1,"y":-2.5})"}},
      {"cursor position not finite",
       ViewerEvent::CursorPosition{.x = kNaN32, .y = -std::numeric_limits<float>::infinity()},
       {"multi-cursor-position-event", R"({"x":null,"y":null,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":null,"y":null})"}},
      {"cursor position large", ViewerEvent::CursorPosition{.x = 3.4028235e38f, .y = 1e-7f},
       {"multi-cursor-position-event", R"({"x":3.4028235e38,"y":1e-07,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":3.4028235e38,"y":1e-07})"}},
      {"host control ok", ViewerEvent::HostControlResult{{.cmd = "lock_screen", .error = std::nullopt}},
       {"multi-host-control-event", R"({"cmd":"lock_screen","error":null,"session_id":"s1"})"},
       {"host-control-event", R"({"cmd":"lock_screen","error":null})"}},
      {"host control failed", ViewerEvent::HostControlResult{{.cmd = "reboot", .error = "denied\n\"no\""}},
       {"multi-host-control-event", R"({"cmd":"reboot","error":"denied\n\"no\"","session_id":"s1"})"},
       {"host-control-event", R"({"cmd":"reboot","error":"denied\n\"no\""})"}},
      {"monitors empty", ViewerEvent::Monitors{},
       {"multi-monitors-event", R"({"session_id":"s1","list":{"monitors":[]}})"},
       {"monitors-event", R"({"monitors":[]})"}},
      {"monitors", ViewerEvent::Monitors{{monitor()}},
       {"multi-monitors-event",
        R"({"session_id":"s1","list":{"monitors":[{"id":"m1","name":"Dell \"U\"","width":2560,"height":1440,"is_primary":true,"is_selected":false,"available_modes":[{"width":1920,"height":1080},{"width":2560,"height":1440}]}]}})"},
       {"monitors-event",
        R"({"monitors":[{"id":"m1","name":"Dell \"U\"","width":2560,"height":1440,"is_primary":true,"is_selected":false,"available_modes":[{"width":1920,"height":1080},{"width":2560,"height":1440}]}]})"}},
      {"encoder", ViewerEvent::EncoderInfo{{.backend = "nvenc", .hardware = true}},
       {"multi-encoder-event", R"({"backend":"nvenc","hardware":true,"session_id":"s1"})"},
       {"encoder-event", R"({"backend":"nvenc","hardware":true})"}},
      {"host locked", ViewerEvent::HostLocked{true},
       {"multi-host-locked-event", R"({"locked":true,"session_id":"s1"})"},
       {"host-locked-event", R"({"locked":true})"}},
      {"cursor image empty png", ViewerEvent::CursorImage{{.png = {}, .hotspot_x = 0, .hotspot_y = 65535}},
       {"multi-cursor-image-event", R"({"png":[],"hotspot_x":0,"hotspot_y":65535,"session_id":"s1"})"},
       {"cursor-image-event", R"({"png":[],"hotspot_x":0,"hotspot_y":65535})"}},
      {"cursor image", ViewerEvent::CursorImage{{.png = {137, 80, 0, 255}, .hotspot_x = 3, .hotspot_y = 4}},
       {"multi-cursor-image-event", R"({"png":[137,80,0,255],"hotspot_x":3,"hotspot_y":4,"session_id":"s1"})"},
       {"cursor-image-event", R"({"png":[137,80,0,255],"hotspot_x":3,"hotspot_y":4})"}},
      {"clipboard text", ViewerEvent::ClipboardText{"from host"}, {}, {}},
      {"clipboard image", ViewerEvent::ClipboardImage{{1, 2}}, {}, {}},
      {"clipboard files empty", ViewerEvent::ClipboardFiles{},
       {"multi-clipboard-file-list-event", R"({"session_id":"s1","files":[]})"}, {}},
      {"clipboard files",
       ViewerEvent::ClipboardFiles{{{.name = "a.txt", .path = "C:\\x\\a.txt", .size = 12},
                                    {.name = "b", .path = "/b", .size = 0}}},
       {"multi-clipboard-file-list-event",
        R"({"session_id":"s1","files":[{"name":"a.txt","path":"C:\\x\\a.txt","size":12},{"name":"b","path":"/b","size":0}]})"},
       {}},
      {"audio empty", ViewerEvent::Audio{.data = {}, .pts_us = 0},
       {"multi-audio-event", R"({"data_b64":"","pts_us":0,"session_id":"s1"})"},
       {"audio-event", R"({"data_b64":"","pts_us":0})"}},
      {"audio", ViewerEvent::Audio{.data = {1, 2, 3, 4}, .pts_us = 18446744073709551615u},
       {"multi-audio-event", R"({"data_b64":"AQIDBA==","pts_us":18446744073709551615,"session_id":"s1"})"},
       {"audio-event", R"({"data_b64":"AQIDBA==","pts_us":18446744073709551615})"}},
      {"file op list dir empty", file_op(7, R::ListDir{.path = "/", .entries = {}}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":7,"result":{"kind":"ListDir","path":"/","entries":[]}}})"},
       {}},
      {"file op list dir",
       file_op(8, R::ListDir{.path = "/h",
                             .entries = {{.name = "d",
                                          .kind = proto::DirEntryKind::Directory,
                                          .size = 4096,
                                          .modified_unix_seconds = 1700000000,
                                          .is_hidden = false,
                                          .is_readonly = true}}}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":8,"result":{"kind":"ListDir","path":"/h","entries":[{"name":"d","kind":"Directory","size":4096,"modified_unix_seconds":1700000000,"is_hidden":false,"is_readonly":true}]}}})"},
       {}},
      {"file op list dir recursive",
       file_op(9, R::ListDirRecursive{.path = "/h",
                                      .entries = {{.rel_path = "a/b",
                                                   .kind = proto::DirEntryKind::Symlink,
                                                   .size = 1,
                                                   .modified_unix_seconds = 0,
                                                   .is_hidden = true,
                                                   .is_readonly = false}},
                                      .truncated = false}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":9,"result":{"kind":"ListDirRecursive","path":"/h","entries":[{"rel_path":"a/b","kind":"Symlink","size":1,"modified_unix_seconds":0,"is_hidden":true,"is_readonly":false}],"truncated":false}}})"},
       {}},
      {"file op download before 1970",
       file_op(10, R::DownloadStarted{.transfer_id = 3, .total_size = 99, .mtime_unix_seconds = -86400}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":10,"result":{"kind":"DownloadStarted","transfer_id":3,"total_size":99,"mtime_unix_seconds":-86400}}})"},
       {}},
      {"file op error", file_op(11, R::Error{.code = proto::FileOpErrorCode::NotADirectory, .message = "not a dir"}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":11,"result":{"kind":"Error","code":"NotADirectory","message":"not a dir"}}})"},
       {}},
      {"file op upload started", file_op(12, R::UploadStarted{.transfer_id = 4, .resume_offset = 512}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":12,"result":{"kind":"UploadStarted","transfer_id":4,"resume_offset":512}}})"},
       {}},
      {"file op clipboard paste dir", file_op(13, R::ClipboardPasteDir{.dir = "/tmp/p"}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":13,"result":{"kind":"ClipboardPasteDir","dir":"/tmp/p"}}})"},
       {}},
      {"transfer ack", ViewerEvent::FileTransferAck{.transfer_id = 5, .written_through = 1024},
       {"multi-file-transfer-ack-event", R"({"session_id":"s1","transfer_id":5,"written_through":1024})"}, {}},
      {"transfer chunk empty eof", ViewerEvent::FileTransferChunk{.bytes = {}, .transfer_id = 9, .offset = 0, .eof = true},
       {"multi-file-transfer-chunk-event",
        R"({"session_id":"s1","transfer_id":9,"offset":0,"bytes_b64":"","eof":true})"},
       {}},
      {"transfer chunk", ViewerEvent::FileTransferChunk{.bytes = {255, 0}, .transfer_id = 9, .offset = 70, .eof = false},
       {"multi-file-transfer-chunk-event",
        R"({"session_id":"s1","transfer_id":9,"offset":70,"bytes_b64":"/wA=","eof":false})"},
       {}},
      {"transfer pressure", ViewerEvent::FileTransferPressure{255},
       {"multi-file-transfer-pressure-event", R"({"session_id":"s1","level":255})"}, {}},
      {"netstats", ViewerEvent::NetStats{.rtt_ms = 12.5, .loss_pct = 0.1},
       {"multi-netstats-event", R"({"rtt_ms":12.5,"loss_pct":0.1,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":12.5,"loss_pct":0.1})"}},
      {"netstats not finite", ViewerEvent::NetStats{.rtt_ms = kNaN, .loss_pct = kInf},
       {"multi-netstats-event", R"({"rtt_ms":null,"loss_pct":null,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":null,"loss_pct":null})"}},
      {"netstats extremes", ViewerEvent::NetStats{.rtt_ms = 1e21, .loss_pct = 0.30000000000000004},
       {"multi-netstats-event", R"({"rtt_ms":1e21,"loss_pct":0.30000000000000004,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":1e21,"loss_pct":0.30000000000000004})"}},
  };
}

std::vector<EmittedEvent> expected(const EmittedEvent& e) {
  if (e.name.empty()) return {};
  return {e};
}

TEST(SessionEventSink, EveryEventWithAndWithoutSessionId) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Sink with("s1");
    with(row.event);
    EXPECT_EQ(with.emitter->events(), expected(row.with_id));
    Sink without(std::nullopt);
    without(row.event);
    EXPECT_EQ(without.emitter->events(), expected(row.without_id));
  }
}

TEST(SessionEventSink, SessionEventsCarryTheRelay) {
  Sink sink("tab-1", RelayInfo{.display_name = "Frankfurt 1", .region = "eu-central"});
  sink(ViewerEvent::Connecting{});
  sink(ViewerEvent::PathChanged{.direct = true});
  EXPECT_EQ(sink.emitter->events(),
            (std::vector<EmittedEvent>{
                {"multi-session-event",
                 R"({"status":"connecting","message":null,"path":null,"relay":{"display_name":"Frankfurt 1","region":"eu-central"},"session_id":"tab-1"})"},
                {"multi-session-event",
                 R"({"status":"paired","message":null,"path":"direct","relay":{"display_name":"Frankfurt 1","region":"eu-central"},"session_id":"tab-1"})"},
            }));
}

TEST(SessionEventSink, OnlyPairedSetsThePairedFlag) {
  Sink sink("s1");
  sink(ViewerEvent::PathChanged{.direct = true});
  sink(ViewerEvent::Connecting{});
  EXPECT_FALSE(sink.paired->load());
  sink.emitter->fail_with = "window gone";
  sink(ViewerEvent::Paired{});
  // The flag says what the engine reported, even when the page never saw it.
  EXPECT_TRUE(sink.paired->load());
}

TEST(SessionEventSink, HostClipboardGoesToTheLocalClipboardOnly) {
  Sink sink("s1");
  sink(ViewerEvent::ClipboardText{"héllo"});
  sink(ViewerEvent::ClipboardImage{{137, 80, 78, 71}});
  EXPECT_EQ(sink.clipboard->texts, std::vector<std::string>{"héllo"});
  EXPECT_EQ(sink.clipboard->images, (std::vector<std::vector<std::uint8_t>>{{137, 80, 78, 71}}));
  EXPECT_TRUE(sink.emitter->events().empty());
}

TEST(SessionEventSink, NothingAfterTheAttemptIsCancelled) {
  Sink sink("s1");
  sink.cancelled->store(true);
  sink(ViewerEvent::Paired{});
  sink(ViewerEvent::ClipboardText{"late"});
  sink(ViewerEvent::FileTransferAck{.transfer_id = 1, .written_through = 2});
  EXPECT_TRUE(sink.emitter->events().empty());
  EXPECT_TRUE(sink.clipboard->texts.empty());
}

TEST(SessionEventSink, SharedSinkIsCallableAfterItsBuilderHasGone) {
  auto emitter = std::make_shared<RecordingEmitter>();
  viewer_core::EventSink sink;
  {
    sink = make_session_event_sink({.events = emitter, .session_id = "s9"});
  }
  (*sink)(ViewerEvent::HostLocked{false});
  EXPECT_EQ(emitter->events(),
            (std::vector<EmittedEvent>{{"multi-host-locked-event", R"({"locked":false,"session_id":"s9"})"}}));
}

TEST(SessionEventSink, FailedEmitsAreLoggedWithTheEventsPlainName) {
  struct LogRow {
    ViewerEvent event;
    std::optional<std::string> id;
    std::string line;
  };
  const std::vector<LogRow> log_rows = {
      {ViewerEvent::Connecting{}, "s1",
       R"(warning viewer_app_lib emit session-event failed error="no window" channel=multi-session-event)"},
      {ViewerEvent::Connecting{}, std::nullopt,
       R"(warning viewer_app_lib emit session-event failed error="no window" channel=session-event)"},
      {ViewerEvent::Audio{}, "s1", R"(warning viewer_app_lib emit audio-event failed error="no window")"},
      {ViewerEvent::CursorShape{1}, "s1", R"(warning viewer_app_lib emit cursor-event failed error="no window")"},
      {ViewerEvent::CursorPosition{}, "s1",
       R"(warning viewer_app_lib emit cursor-position-event failed error="no window")"},
      {ViewerEvent::CursorImage{}, "s1", R"(warning viewer_app_lib emit cursor-image-event failed error="no window")"},
      {ViewerEvent::HostControlResult{}, "s1",
       R"(warning viewer_app_lib emit host-control-event failed error="no window")"},
      {ViewerEvent::Monitors{}, "s1", R"(warning viewer_app_lib emit monitors-event failed error="no window")"},
      {ViewerEvent::Monitors{}, std::nullopt, R"(warning viewer_app_lib emit monitors-event failed error="no window")"},
      {ViewerEvent::EncoderInfo{}, "s1", R"(warning viewer_app_lib emit encoder-event failed error="no window")"},
      {ViewerEvent::HostLocked{}, "s1", R"(warning viewer_app_lib emit host-locked-event failed error="no window")"},
      {ViewerEvent::NetStats{}, "s1", R"(warning viewer_app_lib emit netstats-event failed error="no window")"},
      {file_op(1, proto::FileOpResult::Deleted{.count = 2}), "s1",
       R"(warning viewer_app_lib emit multi-file-op-event failed error="no window")"},
      {ViewerEvent::FileTransferAck{}, "s1",
       R"(warning viewer_app_lib emit multi-file-transfer-ack-event failed error="no window")"},
      {ViewerEvent::FileTransferChunk{}, "s1",
       R"(warning viewer_app_lib emit multi-file-transfer-chunk-event failed error="no window")"},
      {ViewerEvent::FileTransferPressure{}, "s1",
       R"(warning viewer_app_lib emit multi-file-transfer-pressure-event failed error="no window")"},
  };
  for (const auto& row : log_rows) {
    SCOPED_TRACE(row.line);
    test_support::LogCapture log("%l %n %v");
    Sink sink(row.id);
    sink.emitter->fail_with = "no window";
    sink(row.event);
    EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
  }
}

TEST(SessionEventSink, ClipboardFileListIsAnnouncedInTheLogFirst) {
  test_support::LogCapture log("%l %n %v");
  Sink sink("s1");
  sink.emitter->fail_with = "no window";
  sink(ViewerEvent::ClipboardFiles{});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info viewer_app_lib emit multi-clipboard-file-list-event (host→viewer announcement) "
                             "session_id=s1 n=0",
                             R"(warning viewer_app_lib emit multi-clipboard-file-list-event failed error="no window")",
                         }));
}

TEST(SessionEventSink, FileEventsWithoutSessionIdSendAndLogNothing) {
  test_support::LogCapture log("%l %n %v");
  Sink sink(std::nullopt);
  sink(ViewerEvent::ClipboardFiles{{{.name = "a", .path = "/a", .size = 1}}});
  sink(file_op(1, proto::FileOpResult::Copied{.count = 1}));
  sink(ViewerEvent::FileTransferAck{});
  sink(ViewerEvent::FileTransferChunk{.bytes = {1}});
  sink(ViewerEvent::FileTransferPressure{3});
  EXPECT_TRUE(sink.emitter->events().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace kestrova::multi_session
