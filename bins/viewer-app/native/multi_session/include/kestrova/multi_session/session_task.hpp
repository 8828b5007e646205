#pragma once
// The task behind one open session: resolve the connect arguments (a code, or a ticket
// from the conductor), report "connected", run the engine once per connection attempt
// under the reconnect policy, and report how the session ended.
//
//   SessionTaskPage page{...};   // emitters and sink factories of the page bridge
//   auto task = SessionTask::start(runtime_executor, SessionTaskEnv::real(app_data),
//                                  std::move(page), {session_id, args, std::move(input_rx),
//                                  std::move(file_rx)});
//   ...
//   task.abort();   // multi_close: nothing of this task reaches the page afterwards
//   emit_lifecycle(... "disconnected" ...);

#include "kestrova/multi_session/connect_args.hpp"
#include "kestrova/multi_session/lifecycle_policy.hpp"
#include "kestrova/multi_session/relay_info.hpp"
#include "kestrova/multi_session/session_task_env.hpp"
#include "kestrova/viewer_core/run_session.hpp"
#include "kestrova/viewer_core/sinks.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::multi_session {

class CancelGate;

// What the session task tells the page, and how it gets the sinks of one attempt. The
// task never calls these after abort() has returned.
struct SessionTaskPage {
  // "multi-session-lifecycle" for this session (the callee adds id and targets):
  // status "connected", "disconnected" or "error".
  std::function<void(std::string_view status, std::optional<std::string> error,
                     std::optional<LifecyclePolicy> policy)>
      lifecycle;
  // "multi-session-event" for this session: status "reconnecting", "error" or "idle".
  std::function<void(std::string_view status, std::optional<std::string> message,
                     std::optional<RelayInfo> relay, std::optional<std::uint32_t> reconnect_remaining_secs)>
      session_event;
  // A new event sink for one attempt; it stores true into `paired_since_failure`
  // (release order) when the engine reports Paired.
  std::function<viewer_core::EventSink(std::optional<RelayInfo> relay,
                                       std::shared_ptr<std::atomic<bool>> paired_since_failure)>
      event_sink;
  // A new video sink for one attempt.
  std::function<viewer_core::VideoSink()> video_sink;
};

struct SessionTaskParams {
  std::string session_id;
  ConnectArgs args;
  // Lent to each attempt and kept across attempts; the task owns them until it ends.
  viewer_core::InputQueue input;
  viewer_core::FileOpQueue file_ops;
};

// The handle kept in the session's registry entry. Dropping it detaches the task.
class SessionTask {
 public:
  static SessionTask start(boost::asio::any_io_executor ex, SessionTaskEnv env, SessionTaskPage page,
                           SessionTaskParams params);

  // Silences the task first (no sink or report of it runs once this returns, even on
  // another thread), then cancels it at its next wait. Harmless once it ended.
  void abort() const;
  bool finished() const;
  // Completes when the task body has ended (by itself or aborted).
  boost::asio::awaitable<void> wait_finished() const;

 private:
  struct State;
  explicit SessionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::multi_session
