// Every ViewerEvent through the session event sink, byte for byte, with and without a
// session id; the paired flag, the cancelled attempt, clipboard writes and failed emits.

#include "kestrova/multi_session/event_sink.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "page_event_rows.hpp"
#include "recording_emitter.hpp"
#include "stalled_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::multi_session {
namespace {

using testing::EmittedEvent;
using testing::file_op;
using testing::PageEventRow;
using testing::RecordingEmitter;
using viewer_core::ViewerEvent;


// Stands in for the local clipboard and keeps what was written, in order, so a test can tell a
// write that never happened from one with the wrong content.
class FakeClipboard final : public LocalClipboardWriter {
 public:
  void write_clipboard_text(std::string text) override { texts.push_back(std::move(text)); }
  void write_clipboard_image(std::vector<std::uint8_t> png) override { images.push_back(std::move(png)); }
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> images;
};

// A sink context together with the objects it writes to. The context shares them by pointer, so a
// test can look at the recorder or flip a flag after construction and the sink sees the same
// object.
struct Sink {
  explicit Sink(std::optional<std::string> id, std::optional<RelayInfo> relay = std::nullopt) {
    // Filled in the body, when the members below already have their objects. No holder for chunk
    // bytes is set, so transfer chunks go out in the base64 form unless a test adds one.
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
  // Starts false; a test sets it to end the attempt while the sink is still being called.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  SessionSinkContext context;
};

// Turns a table entry into the full list the recorder should hold. Comparing whole lists also
// catches an event sent twice, or one sent where nothing was due.
std::vector<EmittedEvent> expected(const EmittedEvent& e) {
  if (e.name.empty()) return {};
  return {e};
}

TEST(SessionEventSink, EveryEventWithAndWithoutSessionId) {
  for (const PageEventRow& row : testing::page_event_rows()) {
    SCOPED_TRACE(row.name);
    // A new sink for each row, so the recorder holds that row's events and no earlier ones.
    Sink with("s1");
    with(row.event);
    EXPECT_EQ(with.emitter->events(), expected(row.with_id));
    Sink without(std::nullopt);
    without(row.event);
    EXPECT_EQ(without.emitter->events(), expected(row.without_id));
  }
}

// The relay describes the session's setup, not its current path, so it is still reported after the
// path has become direct.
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
  // The page is told "paired" for a path change too, so the flag cannot be derived from the status
  // that is sent.
  sink(ViewerEvent::PathChanged{.direct = true});
  sink(ViewerEvent::Connecting{});
  EXPECT_FALSE(sink.paired->load());
  // From here on the recorder refuses events, so the Paired below fails to reach the page.
  sink.emitter->fail_with = "window gone";
  sink(ViewerEvent::Paired{});
  // The flag says what the engine reported, even when the page never saw it.
  EXPECT_TRUE(sink.paired->load());
}

// The sink has a session id here, so an empty recorder shows that the id makes no difference to
// host clipboard content.
TEST(SessionEventSink, HostClipboardGoesToTheLocalClipboardOnly) {
  Sink sink("s1");
  // The text has a letter outside ASCII, so a conversion on the way to the clipboard would show.
  sink(ViewerEvent::ClipboardText{"héllo"});
  sink(ViewerEvent::ClipboardImage{{137, 80, 78, 71}});
  EXPECT_EQ(sink.clipboard->texts, std::vector<std::string>{"héllo"});
  EXPECT_EQ(sink.clipboard->images, (std::vector<std::vector<std::uint8_t>>{{137, 80, 78, 71}}));
  EXPECT_TRUE(sink.emitter->events().empty());
}

TEST(SessionEventSink, NothingAfterTheAttemptIsCancelled) {
  Sink sink("s1");
  // The sink was built before this, so the flag has to be read when an event comes in, not when
  // the context is made. The three events below would otherwise go to the page, to the clipboard
  // and to the page as a file event.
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
    // The context is a temporary that is gone after this statement, so the sink must keep its own
    // hold on what it needs. It names no clipboard and no flags, and HostLocked has to get through
    // without them.
    sink = make_session_event_sink({.events = emitter, .session_id = "s9"});
  }
  (*sink)(ViewerEvent::HostLocked{false});
  EXPECT_EQ(emitter->events(),
            (std::vector<EmittedEvent>{{"multi-host-locked-event", R"({"locked":false,"session_id":"s9"})"}}));
}

// With somewhere to hold them, a chunk's bytes stay in the core and the page gets their ref
// and length; the ref hands over exactly the bytes that came.
TEST(SessionEventSink, FileChunksAreHeldForThePageWhenTheCoreCanHoldThem) {
  Sink sink("s1");
  auto held = std::make_shared<shell::HeldChunks>();
  // A holder but no coalescer: each chunk is sent by itself, as held bytes with a ref.
  sink.context.held_chunks = held;
  sink(ViewerEvent::FileTransferChunk{.bytes = {7, 8, 9}, .transfer_id = 4, .offset = 65536, .eof = true});
  // It starts at 65539 because the chunk before covered three bytes from 65536.
  sink(ViewerEvent::FileTransferChunk{.bytes = {}, .transfer_id = 4, .offset = 65539, .eof = true});
  const auto events = sink.emitter->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "multi-file-transfer-chunk-event");
  const auto first = nlohmann::json::parse(events[0].payload);
  // The ref is chosen by the holder, so the received one is put into the expected text. Both sides
  // are parsed, which means key order does not count here, unlike in the table of rows.
  EXPECT_EQ(first, nlohmann::json::parse(R"({"session_id":"s1","transfer_id":4,"offset":65536,"bytes_ref":)" +
                                         first["bytes_ref"].dump() + R"(,"length":3,"eof":true})"));
  EXPECT_EQ(held->take(first["bytes_ref"].get<std::uint64_t>()).value(), (std::vector<std::uint8_t>{7, 8, 9}));
  const auto empty = nlohmann::json::parse(events[1].payload);
  EXPECT_EQ(empty["length"], 0);
  // A chunk without bytes still gets a ref that can be taken, so the page needs no special case
  // for it.
  EXPECT_TRUE(held->take(empty["bytes_ref"].get<std::uint64_t>()).value().empty());
}

// While the page is behind, chunks gather; a file event or a change of the session's
// state sends what gathered first, so the page sees them in the order they came. Audio and
// the cursor do not interrupt a gathering.
TEST(SessionEventSink, GatheredChunksKeepTheirOrderWithFileEventsAndState) {
  auto page = std::make_shared<testing::StalledPage>();
  auto held = std::make_shared<shell::HeldChunks>();
  // The coalescer writes to the same page as the sink, which puts both their events in one
  // sequence, and it uses the same holder and session id.
  const SessionSinkContext context{.events = page,
                                   .session_id = "s1",
                                   .held_chunks = held,
                                   .file_chunks = std::make_shared<FileChunkCoalescer>(page, "s1", held)};
  // Chunks are ten bytes long, so offsets that go up by ten are contiguous and can be joined.
  auto chunk = [&](std::uint64_t offset, bool eof = false) {
    on_session_event(context, ViewerEvent::FileTransferChunk{
                                  .bytes = std::vector<std::uint8_t>(10, 1), .transfer_id = 7, .offset = offset, .eof = eof});
  };
  // Goes out at once, as nothing is ahead of it. The page does not run it until the end, so the
  // chunk at 10 has to wait.
  chunk(0);
  chunk(10);
  on_session_event(context, ViewerEvent::Audio{.data = {1}, .pts_us = 5});
  on_session_event(context, ViewerEvent::CursorPosition{.x = 1, .y = 2});
  // Joins the chunk at 10 although audio and a cursor position went out in between, giving one
  // event of 20 bytes.
  chunk(20);
  on_session_event(context, ViewerEvent::FileTransferPressure{.level = 9});
  chunk(30);
  // A change of path counts as session state, so the chunk at 30 must leave before it.
  on_session_event(context, ViewerEvent::PathChanged{.direct = true});
  chunk(40, true);
  on_session_event(context, ViewerEvent::FileTransferAck{.transfer_id = 8, .written_through = 3});
  while (page->waiting() > 0) page->release();

  std::vector<std::string> seen;
  for (const auto& g : page->got()) {
    const auto p = nlohmann::json::parse(g.substr(g.find(' ') + 1));
    // Chunk events are the ones with an offset here, and they are noted as offset+length: "10+20"
    // is twenty bytes from offset 10. Other events are noted by name alone.
    seen.push_back(g.substr(0, g.find(' ')) +
                   (p.contains("offset") ? " " + p["offset"].dump() + "+" + p["length"].dump() : std::string()));
  }
  // Audio and the cursor stand before 10+20 even though the chunk at 10 came first; they may
  // overtake gathered bytes, while pressure, state and acknowledgements may not.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "multi-file-transfer-chunk-event 0+10",
                      "multi-audio-event",
                      "multi-cursor-position-event",
                      "multi-file-transfer-chunk-event 10+20",
                      "multi-file-transfer-pressure-event",
                      "multi-file-transfer-chunk-event 30+10",
                      "multi-session-event",
                      "multi-file-transfer-chunk-event 40+10",
                      "multi-file-transfer-ack-event",
                  }));
}

// An event that has a form without an id is logged under that name even when it was sent with one.
// File events have just the "multi-" name. Session events also log the channel, which tells the
// two forms apart.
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
    // Made anew for each row, so lines from earlier rows do not count. The pattern gives level,
    // logger and message, with no time that would change between runs.
    test_support::LogCapture log("%l %n %v");
    Sink sink(row.id);
    sink.emitter->fail_with = "no window";
    sink(row.event);
    // One line exactly: a failed emit is reported once and not retried with a second warning.
    EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
  }
}

// The announcement is written before the emit is tried, so the log shows that the host offered
// files even if the page never hears of it. An empty list is announced too, as n=0.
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

// Without an id there is no session to address these events to, so they are dropped before the
// announcement would be logged. The recorder accepts events here, so its empty list means that
// nothing was tried.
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
