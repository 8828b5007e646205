/*
 * Fills a session task's environment with working parts: the steady clock, an Asio timer, the
 * system relay lookup and the viewer core's session run. They are stored as callables, so the task
 * reaches time and network through the struct.
 */
#include "kestrova/multi_session/session_task_env.hpp"

#include "kestrova/multi_session/relay_address.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::multi_session {

namespace asio = boost::asio;

SessionTaskEnv SessionTaskEnv::real(std::shared_ptr<state::AppData> app_data) {
  SessionTaskEnv env;
  env.app_data = std::move(app_data);
  env.now = [] { return SteadyClock::now(); };
  env.sleep = [](SteadyClock::duration d) -> asio::awaitable<void> {
    // The timer uses the awaiting coroutine's executor, so a sleeping task resumes on its own
    // strand.
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    // With use_awaitable a cancelled wait throws instead of returning normally.
    auto waiting = timer.async_wait(asio::use_awaitable);
    co_await std::move(waiting);
  };
  env.lookup = system_relay_lookup();
  // Both queues stay the caller's and go in by reference; auth and the sinks are moved.
  env.run_attempt = [](viewer_core::SocketAddr relay, std::optional<viewer_core::RelayFingerprint> pin,
                       viewer_core::ViewerAuth auth, viewer_core::EventSink events, viewer_core::VideoSink video,
                       viewer_core::InputQueue& input, viewer_core::FileOpQueue& file_ops) {
    return viewer_core::run_session(relay, pin, std::move(auth), std::move(events), std::move(video), input, file_ops);
  };
  return env;
}

}  // namespace kestrova::multi_session
