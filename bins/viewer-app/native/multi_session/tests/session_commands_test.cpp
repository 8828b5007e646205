// The session commands through the registry, a real session task and a scripted engine
// on one io_context: open, pair, input both ways, close; replacing and racing opens; the
// error texts of the queue commands; no event while the registry lock is held.

#include "kestrova/multi_session/command_args.hpp"
#include "kestrova/multi_session/session_commands.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "recording_emitter.hpp"
#include "stalled_page.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace kestrova::multi_session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EmittedEvent;
using testing::RecordingEmitter;
using viewer_core::ViewerEvent;

// What the scripted engine saw, over every session of a test.
struct Engine {
  std::vector<proto::InputEvent> input;
  std::vector<proto::FileStreamClient> file_ops;
  // Raised as each attempt begins, before it sends its first event.
  int attempts = 0;
  // Attempts torn down from outside, as opposed to those that returned by themselves.
  int cancelled = 0;
  bool end_at_once = false;  // the next attempts end cleanly at once
  std::vector<ViewerEvent::FileTransferChunk> chunks;  // sent by each attempt once paired
};

// Builds an environment that needs no network: the lookup yields a loopback address whatever the
// name, sleeps end at once, and the attempt is a script that reports into the shared Engine. The
// lambda holds its own shared_ptr to the engine.
SessionTaskEnv scripted_env(std::shared_ptr<Engine> engine) {
  SessionTaskEnv env;
  env.app_data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt);
  env.now = [] { return SteadyClock::now(); };
  // Returns without waiting, so a pause requested through this hook costs the tests no time.
  env.sleep = [](SteadyClock::duration) -> asio::awaitable<void> { co_return; };
  env.lookup = [](std::string) -> asio::awaitable<Result<std::vector<viewer_core::SocketAddr>>> {
    co_return std::vector<viewer_core::SocketAddr>{viewer_core::SocketAddr(asio::ip::make_address("127.0.0.1"), 4433)};
  };
  env.run_attempt = [engine](viewer_core::SocketAddr, std::optional<viewer_core::RelayFingerprint>,
                             viewer_core::ViewerAuth, viewer_core::EventSink events, viewer_core::VideoSink,
                             viewer_core::InputQueue& input,
                             viewer_core::FileOpQueue& file_ops) -> asio::awaitable<Result<void>> {
    // From here the script reports connecting, paired, one clipboard text and then the configured
    // chunks, all before its first suspension. A test that sees a later one of these knows that
    // the earlier ones were sent.
    ++engine->attempts;
    (*events)(ViewerEvent::Connecting{});
    (*events)(ViewerEvent::Paired{});
    (*events)(ViewerEvent::ClipboardText{"from host"});
    for (const auto& chunk : engine->chunks) (*events)(chunk);
    // Leaves before the counter below exists, so a clean early end is not counted as cancelled.
    if (engine->end_at_once) co_return Result<void>{};
    // Counts from its destructor, which runs whether the coroutine is unwound by an exception from
    // the wait or its frame is destroyed. Unless done was set first, the attempt counts as
    // cancelled.
    struct Count {
      Engine& e;
      bool done = false;
      ~Count() {
        if (!done) ++e.cancelled;
      }
    } count{*engine};
    // The queues are polled with try_receive, which does not wait; the 1 ms timer is where the
    // attempt suspends, lets other work on the io_context run and can be cancelled.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
      while (auto v = input.try_receive()) engine->input.push_back(std::move(*v));
      while (auto v = file_ops.try_receive()) engine->file_ops.push_back(std::move(*v));
      // Checked after both queues are drained, so what was read before the close is still
      // recorded. A closed input queue is a normal end, hence done is set.
      if (input.closed()) {
        count.done = true;
        co_return Result<void>{};
      }
      tick.expires_after(1ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
  };
  return env;
}

// Records the texts written to the local clipboard and ignores images.
class HostClipboard final : public LocalClipboardWriter {
 public:
  void write_clipboard_text(std::string text) override { texts.push_back(std::move(text)); }
  void write_clipboard_image(std::vector<std::uint8_t>) override {}
  std::vector<std::string> texts;
};

class SessionCommandsTest : public ::testing::Test {
 protected:
  // Wires the session services to recorders in the fixture. The callbacks capture this, so the
  // fixture must outlive any use of them; the task environment is built anew on each call but
  // shares the one Engine.
  SessionCommandsTest() {
    services.events = emitter;
    services.runtime = io.get_executor();
    services.task_env = [this] { return scripted_env(engine); };
    services.disable_keyboard_capture = [this](std::string_view id) { capture_off.emplace_back(id); };
    services.start_clipboard = [this](std::string id, InputSender, FileOpSender) {
      {
        // multi_open runs on several threads in one of the tests.
        std::lock_guard lock(clipboard_mutex);
        clipboard_tasks.push_back(id);
      }
      // The hooks carry the id by value, because on_resolved is called later, when the session's
      // policy is known or known to be absent.
      return SessionClipboardHooks{
          .writer = host_clipboard,
          .on_resolved = [this, id](const std::optional<LifecyclePolicy>& p) { resolved.emplace_back(id, p); }};
    };
  }

  // Arguments for a session opened by code, with a video channel that drops whatever it is given.
  MultiOpenArgs open_args(std::string id, std::optional<std::string> device = std::nullopt,
                          std::optional<std::string> label = std::nullopt) {
    return {.session_id = std::move(id),
            .target_device_id = std::move(device),
            .target_label = std::move(label),
            .args = {ConnectArgs::Code{.relay_addr = "relay.test:4433", .code = "123-456-789"}},
            .on_video = shell::Channel(1, [](std::string) {})};
  }

  // Drives the io_context on the test's own thread until the predicate holds. On timeout it
  // records a failure and returns instead of ending the test, so the checks after it still run.
  template <class Pred>
  void run_until(Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "condition not reached in time";
        return;
      }
      // An io_context that ran out of work stays stopped and would return at once from then on, so
      // it is restarted. The 5 ms bound brings control back to the predicate even when no handler
      // is ready.
      if (io.stopped()) io.restart();
      io.run_one_for(5ms);
    }
  }
  // Runs for the full time even if the work runs out in between. It serves checks that nothing
  // further happens, where there is no condition to wait for.
  void run_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (io.stopped()) io.restart();
      io.run_one_for(1ms);
    }
  }

  std::vector<EmittedEvent> named(std::string_view name) const {
    std::vector<EmittedEvent> out;
    for (auto& e : emitter->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Looks for the word with its quotes, so it matches a whole JSON string and not part of a longer
  // one.
  bool paired() const {
    for (auto& e : emitter->events())
      if (e.name == "multi-session-event" && e.payload.find("\"paired\"") != std::string::npos) return true;
    return false;
  }

  // Declared first and so destroyed last: services holds this context's executor and goes before
  // it.
  asio::io_context io;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::vector<std::string> capture_off;
  std::mutex clipboard_mutex;
  std::vector<std::string> clipboard_tasks;
  std::shared_ptr<HostClipboard> host_clipboard = std::make_shared<HostClipboard>();
  std::vector<std::pair<std::string, std::optional<LifecyclePolicy>>> resolved;
  SessionServices services;
  MultiSessionState registry;
};

proto::InputEvent key(proto::Key k) { return proto::input_event::Key{.key = k, .pressed = true}; }

TEST_F(SessionCommandsTest, OpenPairCarryInputAndCloseOnce) {
  ASSERT_TRUE(multi_open(registry, services, open_args("s1", "dev-1", "Office")));
  run_until([&] { return paired(); });
  // The lifecycle record says "connected" before the attempt reports even "connecting", so that
  // status does not mean that the host is paired. Pairing shows in the multi-session-event that
  // follows.
  EXPECT_EQ(emitter->events(),
            (std::vector<EmittedEvent>{
                {"multi-session-lifecycle",
                 R"({"session_id":"s1","status":"connecting","target_device_id":"dev-1","target_label":"Office","error":null})"},
                {"multi-session-lifecycle",
                 R"({"session_id":"s1","status":"connected","target_device_id":"dev-1","target_label":"Office","error":null})"},
                {"multi-session-event",
                 R"({"status":"connecting","message":null,"path":null,"relay":null,"session_id":"s1"})"},
                {"multi-session-event",
                 R"({"status":"paired","message":null,"path":"relay","relay":null,"session_id":"s1"})"},
            }));
  EXPECT_EQ(clipboard_tasks, std::vector<std::string>{"s1"});
  EXPECT_EQ(host_clipboard->texts, std::vector<std::string>{"from host"});
  // A code session has no policy; the clipboard sync hears that once it is resolved.
  EXPECT_EQ(resolved, (std::vector<std::pair<std::string, std::optional<LifecyclePolicy>>>{{"s1", std::nullopt}}));

  EXPECT_TRUE(multi_send_input(registry, "s1", key(proto::Key::KeyA)));
  EXPECT_TRUE(registry.try_send_input("s1", key(proto::Key::KeyB)));
  EXPECT_TRUE(multi_host_control(registry, "s1", proto::HostControlCmd::Unknown{}));
  // A request is read from a two-element array: a number, then the operation with its kind.
  auto req = read_file_op_request(nlohmann::json::parse(R"([7,{"kind":"GetHomeDir"}])"));
  ASSERT_TRUE(req) << req.error().message();
  EXPECT_TRUE(multi_file_op(registry, "s1", *req));
  EXPECT_TRUE(multi_file_upload_chunk(registry, "s1", 3, 0, {}));
  EXPECT_TRUE(multi_file_download_credit(registry, "s1", 4, 0));
  // The engine picks items up on its 1 ms tick, so the test waits for all six: two keys and one
  // host control in the input queue, and a request, a chunk and a credit in the file queue.
  run_until([&] { return engine->input.size() == 3 && engine->file_ops.size() == 3; });
  // The three came through different calls, multi_send_input, try_send_input and
  // multi_host_control, yet arrive in call order because they share one queue.
  EXPECT_EQ(engine->input, (std::vector<proto::InputEvent>{
                               key(proto::Key::KeyA), key(proto::Key::KeyB),
                               proto::input_event::HostControl{.cmd = proto::HostControlCmd::Unknown{}}}));
  EXPECT_EQ(engine->file_ops,
            (std::vector<proto::FileStreamClient>{
                proto::file_stream_client::Request{.req = *req},
                proto::file_stream_client::UploadChunk{.transfer_id = 3, .offset = 0, .bytes = {}},
                proto::file_stream_client::DownloadCredit{.transfer_id = 4, .bytes = 0}}));

  EXPECT_EQ(multi_list(registry),
            R"([{"session_id":"s1","status":"connected","target_device_id":"dev-1","target_label":"Office","error":null}])");

  // Drops the opening events so that the comparison below sees just what closing emits.
  emitter->clear();
  multi_close(registry, services, "s1");
  // The first close took the entry out, so this one finds nothing: no second "disconnected" and no
  // second release of the keyboard capture.
  multi_close(registry, services, "s1");
  // Gives the aborted task time to run; anything it still reported would show up in the exact list
  // below.
  run_for(30ms);
  EXPECT_EQ(emitter->events(),
            (std::vector<EmittedEvent>{
                {"multi-session-lifecycle",
                 R"({"session_id":"s1","status":"disconnected","target_device_id":"dev-1","target_label":"Office","error":null})"}}));
  EXPECT_EQ(capture_off, std::vector<std::string>{"s1"});
  // The attempt was aborted at its wait. Had it ended through the closed input queue, done would
  // be set and this would stay 0.
  EXPECT_EQ(engine->cancelled, 1);
  EXPECT_EQ(multi_list(registry), "[]");
  EXPECT_FALSE(registry.try_send_input("s1", key(proto::Key::KeyA)));
}

TEST_F(SessionCommandsTest, ReopeningReplacesWithoutDisconnected) {
  ASSERT_TRUE(multi_open(registry, services, open_args("s1", std::nullopt, "first")));
  // The first attempt must be running before the second open, otherwise there would be none to
  // cancel and the wait below could not be met.
  run_until([&] { return engine->attempts == 1; });
  ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
  run_until([&] { return engine->attempts == 2 && engine->cancelled == 1; });
  const auto lifecycle = named("multi-session-lifecycle");
  std::vector<std::string> statuses;
  for (auto& e : lifecycle) statuses.push_back(nlohmann::json::parse(e.payload)["status"]);
  // The replaced session leaves no "disconnected" between the two pairs, so for the page the id
  // stays in use throughout.
  EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "connected", "connecting", "connected"}));
  // Index 2 is the second open's first record. Its label is null although the first session had
  // "first", so nothing is carried over from the replaced entry.
  EXPECT_EQ(lifecycle[2].payload,
            R"({"session_id":"s1","status":"connecting","target_device_id":null,"target_label":null,"error":null})");
  // Replacing does not switch keyboard capture off, unlike a close.
  EXPECT_TRUE(capture_off.empty());
  EXPECT_EQ(registry.size(), 1u);
  // The new session takes input.
  EXPECT_TRUE(multi_send_input(registry, "s1", key(proto::Key::KeyC)));
  run_until([&] { return engine->input.size() == 1; });
}

// A session's chunks that gathered while the page was behind reach it before the
// session's "disconnected", and before the "connecting" of a session reopened under its id.
TEST_F(SessionCommandsTest, GatheredChunksGoBeforeTheSessionEnds) {
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "closed");
    // A fresh page for each pass, so the second pass does not see events of the first.
    auto page = std::make_shared<testing::StalledPage>();
    services.events = page;
    // The offsets 0 and 1 with one byte each make the two chunks adjacent parts of the same
    // transfer.
    engine->chunks = {{.bytes = {1}, .transfer_id = 5, .offset = 0, .eof = false},
                      {.bytes = {2}, .transfer_id = 5, .offset = 1, .eof = false}};
    auto chunk_events = [&] {
      std::size_t n = 0;
      for (const auto& e : page->got()) n += e.starts_with("multi-file-transfer-chunk-event") ? 1 : 0;
      return n;
    };
    ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
    run_until([&] { return chunk_events() == 1; });  // the second gathers behind it
    // The engine is shared by all sessions, so without this a reopened session would send the same
    // two chunks again and blur the order being checked.
    engine->chunks.clear();
    if (reopen) {
      ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
    } else {
      multi_close(registry, services, "s1");
    }
    // Lets the close or the reopen take effect while the page is still stalled; the deliveries are
    // released after that, one by one, until none is waiting.
    run_for(20ms);
    while (page->waiting() > 0) page->release();
    // Reduces the page's log to the events whose order matters. The "connected" record and the
    // plain session events match no branch and are skipped.
    std::vector<std::string> order;
    for (const auto& e : page->got()) {
      if (e.starts_with("multi-file-transfer-chunk-event")) order.push_back("chunk");
      else if (e.find(R"("status":"disconnected")") != std::string::npos) order.push_back("disconnected");
      else if (e.starts_with("multi-session-lifecycle") && e.find(R"("status":"connecting")") != std::string::npos)
        order.push_back("connecting");
    }
    // The first "connecting" is from the open at the top of the pass. Both chunks must come before
    // the last entry in either case.
    EXPECT_EQ(order, (std::vector<std::string>{"connecting", "chunk", "chunk", reopen ? "connecting" : "disconnected"}));
    // Ends the reopened session. In the closed pass the id is already gone and this does nothing.
    multi_close(registry, services, "s1");
    run_for(10ms);
  }
}

TEST_F(SessionCommandsTest, EmptyIdIsRefusedButLogged) {
  test_support::LogCapture log("%l %n %v");
  auto r = multi_open(registry, services, open_args("", "d", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "session_id is empty");
  // The call is logged before the id is checked, so a refused open leaves this line but no event
  // and no entry. A given device appears as Some with an escaped quoted string, a missing label as
  // None.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             R"x(info viewer_app_lib::multi_session multi_open invoked session_id="" target_device_id="Some(\"d\")" target_label=None)x"});
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_EQ(registry.size(), 0u);
  // The id is not trimmed: a single space is not empty and opens a session.
  EXPECT_TRUE(multi_open(registry, services, open_args(" ")));
  EXPECT_EQ(registry.size(), 1u);
}

TEST_F(SessionCommandsTest, EndedSessionStaysListedButTakesNothing) {
  engine->end_at_once = true;
  ASSERT_TRUE(multi_open(registry, services, open_args("s1", "dev")));
  // Three records: "connecting" and "connected" from the open, then "disconnected" from the task
  // when its attempt ended cleanly.
  run_until([&] { return named("multi-session-lifecycle").size() == 3; });
  EXPECT_EQ(named("multi-session-lifecycle").back().payload,
            R"({"session_id":"s1","status":"disconnected","target_device_id":"dev","target_label":null,"error":null})");
  // Lets the task finish after its last event, so that its queue receivers are gone before the
  // sends below.
  run_for(10ms);
  // A session that ends by itself does not take its entry out of the registry, and the listing
  // gives every entry as connected. Whether it still runs shows when something is sent to it.
  EXPECT_EQ(multi_list(registry),
            R"([{"session_id":"s1","status":"connected","target_device_id":"dev","target_label":null,"error":null}])");
  auto sent = multi_send_input(registry, "s1", key(proto::Key::KeyA));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "session not running");
  auto credit = multi_file_download_credit(registry, "s1", 1, 1);
  ASSERT_FALSE(credit);
  EXPECT_EQ(credit.error().message(), "session not running");
  EXPECT_FALSE(registry.try_send_input("s1", key(proto::Key::KeyA)));

  emitter->clear();
  multi_close(registry, services, "s1");
  // The entry was still registered, so closing emits one more "disconnected" although the task has
  // already reported its own.
  EXPECT_EQ(named("multi-session-lifecycle").size(), 1u);
}

TEST_F(SessionCommandsTest, QueueCommandsForAnIdThatIsNotOpen) {
  // Each command names the same unknown id and must give the same text, whichever of the two
  // queues it would have used.
  const Result<void> results[] = {
      multi_send_input(registry, "nope", key(proto::Key::KeyA)),
      multi_host_control(registry, "nope", proto::HostControlCmd::ForceKeyframe{}),
      multi_file_op(registry, "nope", proto::FileOpRequest{}),
      multi_file_upload_chunk(registry, "nope", 1, 2, {1, 2}),
      multi_file_download_credit(registry, "nope", 1, 2),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "session not running");
  }
  test_support::LogCapture log("%l %n %v");
  // Unlike the queue commands, these two ignore an unknown id silently: no event, no log line and
  // no release of the keyboard capture.
  multi_close(registry, services, "nope");
  set_native_decode(registry, "nope", true);
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(capture_off.empty());
}

TEST_F(SessionCommandsTest, NativeDecodeIsLoggedPerCallForAnOpenSession) {
  ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
  // Opened after multi_open, whose own log line would otherwise come first.
  test_support::LogCapture log("%l %n %v");
  set_native_decode(registry, "s1", true);
  set_native_decode(registry, "s1", false);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info viewer_app_lib::multi_session set_native_decode session_id=s1 enabled=true",
                             "info viewer_app_lib::multi_session set_native_decode session_id=s1 enabled=false",
                         }));
  multi_close(registry, services, "s1");
}

TEST_F(SessionCommandsTest, NoEventWhileTheRegistryLockIsHeld) {
  // Every emit asks another thread to take the registry lock; if the emitting thread held
  // it, that thread would not get it in time.
  std::atomic<int> blocked{0};
  // The emitter calls this on the emitting thread before it stores the event. The size() call
  // takes the registry lock from a second thread, which needs the lock to be free at that moment.
  emitter->on_emit = [&](std::string_view) {
    auto other = std::async(std::launch::async, [&] { return registry.size(); });
    if (other.wait_for(2s) != std::future_status::ready) ++blocked;
  };
  ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
  // Opening the same id again takes the replacing path, so its events are covered as well.
  ASSERT_TRUE(multi_open(registry, services, open_args("s1")));
  run_until([&] { return paired(); });
  multi_close(registry, services, "s1");
  EXPECT_EQ(blocked.load(), 0);
  // The two opens alone give four lifecycle records, which shows that the hook really ran.
  EXPECT_GE(emitter->events().size(), 4u);
}

TEST_F(SessionCommandsTest, RacingOpensAndListsEndWithOneEntryPerId) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread starts one id further on: at i = 0 they open "s0" to "s3", at i = 1 "s1" to
        // "s4". Over 25 rounds a thread opens each id five times, so 20 opens compete for each. No
        // thread runs the io_context meanwhile.
        EXPECT_TRUE(multi_open(registry, services, open_args("s" + std::to_string((i + t) % 5))));
        (void)multi_list(registry);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nlohmann::json::parse(multi_list(registry)).size(), 5u);
  // Discards the records of the hundred opens, so that what is counted next comes from the closes.
  emitter->clear();
  for (int i = 0; i < 5; ++i) multi_close(registry, services, "s" + std::to_string(i));
  // One "disconnected" for each remaining entry, however often its id was replaced before.
  EXPECT_EQ(named("multi-session-lifecycle").size(), 5u);
  // Every task is aborted, so the loop runs out of work.
  io.restart();
  // Returns as soon as no work is left; the five seconds are just an upper limit.
  io.run_for(5s);
  // Every replaced or closed session was aborted: none of them reports anything, and an
  // attempt that had started was cancelled at its first wait.
  EXPECT_EQ(named("multi-session-lifecycle").size(), 5u);
  // Compares the two counters instead of a fixed number, because how many attempts got started
  // before their abort is left open. If none did, both are 0.
  EXPECT_EQ(engine->cancelled, engine->attempts);
}

}  // namespace
}  // namespace kestrova::multi_session
