/*
 * Runs one session as a coroutine on its own strand, from resolving the target to the closing
 * lifecycle report. The page's report callbacks are wrapped behind a gate before the body starts;
 * the body resolves, reports connected and then waits on the retry loop. Aborting closes that same
 * gate and then stops the coroutine.
 */
#include "kestrova/multi_session/session_task.hpp"

#include "kestrova/multi_session/cancel_gate.hpp"
#include "kestrova/viewer_core/task.hpp"
#include "retry_loop.hpp"

#include <boost/asio/strand.hpp>

namespace kestrova::multi_session {

namespace asio = boost::asio;

struct SessionTask::State {
  std::shared_ptr<CancelGate> gate = std::make_shared<CancelGate>();
  // Empty only until start has spawned the body, which happens before a SessionTask exists, so the
  // methods dereference it without a check.
  std::optional<viewer_core::JoinHandle<void>> join;
};

namespace {

// The page's reports, silenced for good once the task is aborted.
SessionTaskPage behind_gate(SessionTaskPage page, std::shared_ptr<const CancelGate> gate) {
  SessionTaskPage out;
  out.lifecycle = [inner = std::move(page.lifecycle), gate](std::string_view status, std::optional<std::string> error,
                                                           std::optional<LifecyclePolicy> policy) {
    gate->pass([&] { inner(status, std::move(error), std::move(policy)); });
  };
  out.session_event = [inner = std::move(page.session_event), gate](
                          std::string_view status, std::optional<std::string> message, std::optional<RelayInfo> relay,
                          std::optional<std::uint32_t> remaining) {
    gate->pass([&] { inner(status, std::move(message), std::move(relay), remaining); });
  };
  // Both sinks move across unwrapped; the gate here covers the two report callbacks.
  out.event_sink = std::move(page.event_sink);
  out.video_sink = std::move(page.video_sink);
  return out;
}

// Parameters are taken by value because start returns while the body is still pending, so the
// coroutine frame has to own them.
asio::awaitable<void> session_body(std::shared_ptr<const CancelGate> gate, SessionTaskEnv env, SessionTaskPage page,
                                   SessionTaskParams params) {
  auto resolving = resolve_session(params.args, *env.app_data, env.conductor);
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    std::string text = resolved.error().message();
    page.lifecycle("error", text, std::nullopt);
    // A failed resolve goes out on both channels, while a failed retry loop is reported below on
    // the lifecycle channel alone.
    page.session_event("error", text, std::nullopt, std::nullopt);
    co_return;
  }
  // The policy has to be read before the resolved session is moved out below.
  page.lifecycle("connected", std::nullopt, resolved->policy);

  auto args = params.args;
  auto session = std::move(*resolved);
  auto running = retry_loop(env, page, args, std::move(session), params.input, params.file_ops, gate);
  auto ended = co_await std::move(running);
  if (ended) {
    page.lifecycle("disconnected", std::nullopt, std::nullopt);
  } else {
    page.lifecycle("error", ended.error().message(), std::nullopt);
  }
}

}  // namespace

SessionTask SessionTask::start(asio::any_io_executor ex, SessionTaskEnv env, SessionTaskPage page,
                               SessionTaskParams params) {
  auto state = std::make_shared<State>();
  // One strand for the task and its engine tasks, so an abort never races the body.
  asio::any_io_executor strand = asio::make_strand(ex);
  auto gated_page = behind_gate(std::move(page), state->gate);
  // The body gets the gate but not the State, so the running coroutine does not keep its own join
  // handle alive.
  state->join.emplace(viewer_core::spawn_task<void>(
      strand, session_body(state->gate, std::move(env), std::move(gated_page), std::move(params))));
  return SessionTask(std::move(state));
}

void SessionTask::abort() const {
  // Closing first means a report made while the body is being torn down no longer reaches the
  // page.
  state_->gate->close();
  state_->join->abort();
}

bool SessionTask::finished() const { return state_->join->finished(); }

asio::awaitable<void> SessionTask::wait_finished() const { co_await state_->join->wait_finished(); }

}  // namespace kestrova::multi_session
