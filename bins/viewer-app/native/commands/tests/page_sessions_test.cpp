// Sessions opened as the page opens them: through the dispatcher, the registry, the
// session task and the engine, against the test relay, host and conductor on loopback.

#include "dispatcher_fixture.hpp"
#include "kestrova/multi_session/session_task_env.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"
#include "kestrova/test_host/test_host.hpp"
#include "kestrova/test_relay/test_relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

namespace kestrova::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

// Every event the core sends, in order, with a bounded wait for one to arrive.
class RecordingEmitter final : public shell::EventEmitter {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }
  // Returns a copy, so the caller can go through it while other threads keep emitting.
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `pred` holds over the events so far.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held and gets the events as its argument. Calling events() or
    // emit() from inside it would deadlock.
    return changed_.wait_for(lock, limit, [&] { return pred(events_); });
  }
  // Wakes wait() for a change outside events_, such as a new video message. It must not take
  // mutex_: the channel callback calls it holding video_mutex_, while the video wait holds mutex_
  // and then takes video_mutex_, so the two could block each other.
  void notify() { changed_.notify_all(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

std::vector<json> of(const std::vector<std::pair<std::string, json>>& events, std::string_view name) {
  std::vector<json> out;
  for (const auto& [n, p] : events)
    if (n == name) out.push_back(p);
  return out;
}

// Two lowercase digits for each byte, with a leading zero where needed: 0x0a gives "0a".
std::string hex(const transport::Fingerprint& fp) {
  std::string out;
  for (auto b : fp) out += fmt::format("{:02x}", b);
  return out;
}

// Puts the page's side on the fixture's runtime and the test relay and host on an io_context with
// a thread of its own. The peers are created, used and destroyed by coroutines spawned on that
// context, so the test thread does not touch them while they run.
class PageSessionsTest : public testing::DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    // The thread has to run before the first get() below, which would otherwise wait for a
    // coroutine that nobody executes.
    peers_thread_ = std::thread([this] { peers_.run(); });
    relay_ = asio::co_spawn(peers_, [this]() -> asio::awaitable<std::unique_ptr<test_relay::TestRelay>> {
               auto r = test_relay::TestRelay::start(peers_.get_executor());
               // The exception travels through the future, and get() throws it again on the test
               // thread, so a relay that cannot start fails SetUp().
               if (!r) throw std::runtime_error(r.error().chain());
               co_return std::move(*r);
             }, asio::use_future).get();
    emitter_ = std::make_shared<RecordingEmitter>();
    services->events = emitter_;
    auto& ss = services->session_services;
    ss.events = emitter_;
    ss.runtime = runtime.executor();
    ss.frame_server = services->native_ws;
    // Called for an environment later on, so it reads app_data as it is then. The conductor limit
    // of 3 s stays below the ten seconds call() waits, so a silent conductor should show as an
    // error and not as a missing answer.
    ss.task_env = [this] {
      auto env = multi_session::SessionTaskEnv::real(services->app_data);
      env.conductor.timeout = 3s;
      return env;
    };
    // The JSON the page sends for the channel is ignored, and each request gets a channel with id
    // 1 whose messages land in video_.
    open_channel = [this](const json&) -> Result<shell::Channel> {
      return shell::Channel(1, [this](std::string text) {
        std::lock_guard lock(video_mutex_);
        video_.push_back(std::move(text));
        emitter_->notify();
      });
    };
  }

  void TearDown() override {
    // Closes the session even when a test stopped halfway. Closing it again after run_session() is
    // harmless, as the answer there is null both times.
    call("multi_close", {{"sessionId", "t1"}});
    // The host goes before the relay it is connected to, and both are released on the peers'
    // thread.
    asio::co_spawn(peers_, [this]() -> asio::awaitable<void> {
      host_.reset();
      relay_.reset();
      co_return;
    }, asio::use_future).get();
    // Dropping the work guard lets run() return once nothing is left to do. Without it join()
    // would wait forever.
    work_.reset();
    peers_thread_.join();
    DispatcherTest::TearDown();
  }

  void start_host(std::optional<std::string> ticket) {
    auto h = asio::co_spawn(peers_, [this, ticket]() -> asio::awaitable<Result<std::unique_ptr<test_host::TestHost>>> {
               // The host gets either a ticket or a code, and the page's side must present the
               // matching one in order to pair.
               test_host::HostOptions o{.relay = relay_->address(), .relay_fingerprint = relay_->fingerprint()};
               if (ticket) o.ticket = ticket;
               else o.code = proto::SessionCode::parse("123456789");
               co_return co_await test_host::TestHost::connect(peers_.get_executor(), o);
             }, asio::use_future).get();
    ASSERT_TRUE(h) << h.error().chain();
    host_ = std::move(*h);
  }

  // Runs `f` on the peers' thread; a test failure (and false) when it takes too long.
  template <class F>
  bool on_peers(F f) {
    auto done = asio::co_spawn(peers_, std::move(f), asio::use_future);
    // After a timeout the coroutine is not cancelled and may still finish later, so what it
    // captures has to outlive this call.
    if (done.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the test peers did not answer in time";
      return false;
    }
    return done.get();
  }

  // Opens, pairs, carries input both ways, closes: what the page sees all along.
  void run_session(const json& connect_args, std::optional<json> want_policy) {
    // An explicit null for targetDeviceId is sent on purpose, since optional texts accept null as
    // well as a missing key.
    auto opened = call("multi_open", {{"sessionId", "t1"}, {"targetDeviceId", nullptr}, {"targetLabel", "Lab"},
                                      {"args", connect_args}, {"onVideo", {{"__CHANNEL__", 1}}}});
    ASSERT_TRUE(opened.ok) << opened.text;
    // The host's view of the pairing and the page's event come from different threads, so both are
    // waited for before anything is compared.
    ASSERT_TRUE(on_peers([this]() -> asio::awaitable<bool> { co_return bool(co_await host_->wait_paired()); }));
    ASSERT_TRUE(emitter_->wait([](const auto& ev) {
      for (const auto& p : of(ev, "multi-session-event"))
        if (p["status"] == "paired") return true;
      return false;
    }));

    auto lifecycle = of(emitter_->events(), "multi-session-lifecycle");
    // This ends the helper before the indexing below could run past the end of a short list.
    ASSERT_GE(lifecycle.size(), 2u);
    EXPECT_EQ(lifecycle[0]["status"], "connecting");
    EXPECT_EQ(lifecycle[1]["status"], "connected");
    EXPECT_EQ(lifecycle[1]["target_label"], "Lab");
    // Without an expected policy the key must be absent altogether, not present with a null value.
    EXPECT_EQ(lifecycle[1].contains("effective_policy"), want_policy.has_value());
    if (want_policy) {
      EXPECT_EQ(lifecycle[1]["effective_policy"], *want_policy);
    }
    auto sessions = of(emitter_->events(), "multi-session-event");
    ASSERT_GE(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["status"], "connecting");
    EXPECT_EQ(sessions[1]["status"], "paired");
    EXPECT_EQ(sessions[1]["path"], "relay");
    EXPECT_EQ(sessions[1]["session_id"], "t1");

    // Page to host.
    auto sent = call("multi_send_input",
                     {{"sessionId", "t1"}, {"event", {{"kind", "ClipboardText"}, {"text", "from the page"}}}});
    ASSERT_TRUE(sent.ok) << sent.text;
    EXPECT_TRUE(on_peers([this]() -> asio::awaitable<bool> {
      co_return co_await host_->wait_until(
          [this] {
            // Searches the whole list, so other inputs that reach the host do not disturb the
            // check.
            for (const auto& in : host_->inputs())
              if (in.event == proto::InputEvent(proto::InputEvent::ClipboardText{"from the page"})) return true;
            return false;
          },
          5s);
    }));
    // Host to page.
    ASSERT_TRUE(on_peers([this]() -> asio::awaitable<bool> { co_return bool(co_await host_->send_video({.count = 1})); }));
    // The predicate ignores the events and looks at video_, and it is checked again each time the
    // channel callback calls notify().
    EXPECT_TRUE(emitter_->wait([this](const auto&) {
      std::lock_guard lock(video_mutex_);
      return !video_.empty();
    }));

    EXPECT_EQ(call("multi_close", {{"sessionId", "t1"}}).text, "null");
    // Closing a session that is already closed gives the same null answer, so the page may close
    // twice.
    EXPECT_EQ(call("multi_close", {{"sessionId", "t1"}}).text, "null");
    EXPECT_EQ(call("multi_send_input", {{"sessionId", "t1"}, {"event", {{"kind", "MouseMove"}, {"x", 1}, {"y", 1}}}}).text,
              "session not running");
    std::this_thread::sleep_for(100ms);  // anything late would show now
    auto all = emitter_->events();
    auto closing = of(all, "multi-session-lifecycle");
    EXPECT_EQ(closing.back()["status"], "disconnected");
    // Two close calls must still produce a single disconnected event.
    EXPECT_EQ(std::count_if(closing.begin(), closing.end(), [](const json& p) { return p["status"] == "disconnected"; }), 1);
    // Nothing may follow the final lifecycle event, neither a late session event nor one of
    // another kind.
    EXPECT_EQ(all.back().first, "multi-session-lifecycle");
  }

  asio::io_context peers_;
  // Keeps run() from returning while the peers are idle. It is built from peers_, so it must be
  // declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(peers_);
  std::thread peers_thread_;
  std::unique_ptr<test_relay::TestRelay> relay_;
  std::unique_ptr<test_host::TestHost> host_;
  std::shared_ptr<RecordingEmitter> emitter_;
  std::mutex video_mutex_;
  std::vector<std::string> video_;
};

// The page sends the code with dashes while the host registered the plain digits, so pairing shows
// that both forms name the same session.
TEST_F(PageSessionsTest, CodeSession) {
  start_host(std::nullopt);
  run_session({{"mode", "code"},
               {"relay_addr", fmt::format("127.0.0.1:{}", relay_->address().port())},
               {"code", "123-456-789"},
               {"relay_tls_fingerprint", hex(relay_->fingerprint())}},
              std::nullopt);
}

// The token and the conductor's address are stored before the session opens, because the ticket
// path has to sign in and ask the conductor for the relay's address, fingerprint and policy. The
// policy is set as JSON text and must reach the page as an object.
TEST_F(PageSessionsTest, TicketSession) {
  test_conductor::TestConductor conductor;
  conductor.add_user("ann@example.com", "pw");
  services->app_data->set_auth_token(conductor.issue_token("ann@example.com"));
  services->app_data->update_persisted([&](state::Persisted& p) { p.rurevarav_url = conductor.base_url(); });
  conductor.set_session_offer({.relay_addr = fmt::format("127.0.0.1:{}", relay_->address().port()),
                               .tls_fingerprint = hex(relay_->fingerprint()),
                               .effective_policy_json = R"({"allow_audio":true})"});
  // The conductor counts tokens and tickets together: the token above was the first.
  start_host("kr-test-ticket-2");
  run_session({{"mode", "ticket"},
               {"org_id", "11111111-2222-3333-4444-555555555555"},
               {"device_id", "66666666-7777-8888-9999-aaaaaaaaaaaa"}},
              json{{"allow_audio", true}});
}

}  // namespace
}  // namespace kestrova::commands
