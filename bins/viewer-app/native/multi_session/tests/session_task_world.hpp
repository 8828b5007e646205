#pragma once
// A session task in a world of its own: a clock that moves only when the task sleeps
// (and by one microsecond per reading), a scripted relay lookup and scripted attempts,
// and a page that records every report in order.

#include "kestrova/multi_session/session_task.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::multi_session::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One report to the page, flattened for comparison.
struct Report {
  std::string kind;  // "lifecycle" or "session"
  std::string status;
  std::optional<std::string> text;  // error or message
  std::optional<std::uint32_t> remaining;
  std::optional<RelayInfo> relay;
  std::optional<LifecyclePolicy> policy;
};

// What one scripted attempt does: optionally pair, let `runs_for` pass, then end with
// `error` (a chain, innermost first) or cleanly when it is empty. `hold` keeps it
// running until the test lets it go.
struct AttemptPlan {
  std::vector<std::string> error{"connection lost"};
  bool pair = false;
  std::chrono::seconds runs_for{0};
  bool hold = false;
};

struct SeenAttempt {
  viewer_core::SocketAddr addr;
  std::optional<viewer_core::RelayFingerprint> pin;
  viewer_core::ViewerAuth auth;
  std::vector<proto::InputEvent> input_at_start;
};

class World {
 public:
  SteadyClock::time_point clock = SteadyClock::time_point{} + 1000s;
  std::vector<std::chrono::seconds> pauses;
  std::vector<Report> reports;
  std::vector<SeenAttempt> attempts;
  std::deque<AttemptPlan> plans;  // when empty: fail with "connection lost"
  // Fails every lookup of a name when set; names resolve to 127.0.0.1:4433 otherwise.
  std::optional<std::string> lookup_error;
  std::vector<viewer_core::SocketAddr> lookup_answer{
      viewer_core::SocketAddr(asio::ip::make_address("127.0.0.1"), 4433)};
  // Called at the start of each pause, before the clock moves.
  std::function<void()> on_pause;
  // Lookups and pauses that wait until the test lets them go.
  bool hold_lookup = false;
  bool hold_sleep = false;
  bool lookup_running = false;
  bool sleep_running = false;
  // Attempts held open wait here.
  std::unique_ptr<asio::steady_timer> release;
  bool attempt_running = false;
  viewer_core::EventSink last_sink;

  SessionTaskEnv env(std::shared_ptr<state::AppData> data) {
    SessionTaskEnv e;
    e.app_data = std::move(data);
    e.conductor.timeout = 2s;
    e.now = [this] { return clock += 1us; };
    e.sleep = [this](SteadyClock::duration d) -> asio::awaitable<void> {
      pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      if (on_pause) on_pause();
      if (hold_sleep) co_await held(sleep_running);
      clock += d;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    };
    e.lookup = [this](std::string) -> asio::awaitable<Result<std::vector<viewer_core::SocketAddr>>> {
      if (hold_lookup) co_await held(lookup_running);
      if (lookup_error) co_return Error(*lookup_error);
      co_return lookup_answer;
    };
    e.run_attempt = [this](viewer_core::SocketAddr addr, std::optional<viewer_core::RelayFingerprint> pin,
                           viewer_core::ViewerAuth auth, viewer_core::EventSink events, viewer_core::VideoSink,
                           viewer_core::InputQueue& input, viewer_core::FileOpQueue&) -> asio::awaitable<Result<void>> {
      SeenAttempt seen{addr, pin, std::move(auth), {}};
      input.edit_waiting([&](auto& waiting) { seen.input_at_start.assign(waiting.begin(), waiting.end()); });
      attempts.push_back(std::move(seen));
      AttemptPlan plan;
      if (!plans.empty()) {
        plan = std::move(plans.front());
        plans.pop_front();
      }
      last_sink = events;
      if (plan.pair) (*events)(viewer_core::ViewerEvent::Paired{});
      clock += plan.runs_for;
      if (plan.hold) co_await held(attempt_running);
      if (plan.error.empty()) co_return Result<void>{};
      Error err(plan.error.front());
      for (std::size_t i = 1; i < plan.error.size(); ++i) err.context(plan.error[i]);
      co_return err;
    };
    return e;
  }

  // Waits for release (or an abort), with `flag` up meanwhile.
  asio::awaitable<void> held(bool& flag) {
    flag = true;
    release = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor, SteadyClock::time_point::max());
    struct Lower {
      bool& f;
      ~Lower() { f = false; }
    } lower{flag};
    boost::system::error_code ec;
    co_await release->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void let_go() {
    if (release) release->cancel();
  }

  SessionTaskPage page() {
    SessionTaskPage p;
    p.lifecycle = [this](std::string_view status, std::optional<std::string> error, std::optional<LifecyclePolicy> policy) {
      reports.push_back({"lifecycle", std::string(status), std::move(error), std::nullopt, std::nullopt, std::move(policy)});
    };
    p.session_event = [this](std::string_view status, std::optional<std::string> message, std::optional<RelayInfo> relay,
                             std::optional<std::uint32_t> remaining) {
      reports.push_back({"session", std::string(status), std::move(message), remaining, std::move(relay), std::nullopt});
    };
    p.event_sink = [this](std::optional<RelayInfo> relay, std::shared_ptr<std::atomic<bool>> paired) {
      return viewer_core::make_event_sink([this, relay, paired](viewer_core::ViewerEvent e) {
        if (e.is<viewer_core::ViewerEvent::Paired>()) paired->store(true, std::memory_order_release);
        reports.push_back({"sink", e.is<viewer_core::ViewerEvent::Paired>() ? "paired" : "other", std::nullopt,
                           std::nullopt, relay, std::nullopt});
      });
    };
    p.video_sink = [] { return viewer_core::make_video_sink([](viewer_core::VideoChunk) {}); };
    return p;
  }

  std::vector<Report> of_kind(std::string_view kind) const {
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.kind == kind) out.push_back(r);
    return out;
  }
};

inline ConnectArgs code_args(std::string relay = "relay.test:4433", std::string code = "123-456-789") {
  return ConnectArgs{ConnectArgs::Code{.relay_addr = std::move(relay), .code = std::move(code)}};
}

}  // namespace kestrova::multi_session::testing
