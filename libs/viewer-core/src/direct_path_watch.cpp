/*
 * Polls a direct connection until it has closed or its packets go unacknowledged for too long, and
 * returns which of the two happened. Keep-alives give the host something to acknowledge even while
 * the viewer is idle, so silence can be measured at any time.
 */
#include "direct_path_watch.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace kestrova::viewer_core {

namespace asio = boost::asio;
using std::chrono::steady_clock;

bool path_silent(const transport::AckProgress& progress) {
  // With a probe timeout of 200 ms the 1000 ms floor applies; with 500 ms the limit grows to 1500
  // ms.
  const auto limit = std::max<std::chrono::nanoseconds>(kSilentPathAfter,
                                                        kSilentPathProbeTimeouts * progress.probe_timeout);
  return progress.unacknowledged_for >= limit;
}

asio::awaitable<DirectPathEnd> watch_direct_path(transport::QuicConnection direct) {
  direct.keep_alive_every(kDirectPathProbeEvery);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto last = steady_clock::now();
  for (;;) {
    if (direct.close_reason()) co_return DirectPathEnd{};
    timer.expires_after(kSilentPathCheckEvery);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = steady_clock::now();
    // A late wake-up means this process stalled, not the host: the acknowledgements that
    // arrived meanwhile are read before the path is judged.
    const bool stalled = now - last > 2 * kSilentPathCheckEvery;
    // Updated before the skip, so one late wake-up costs one round only.
    last = now;
    if (stalled) continue;
    const auto progress = direct.ack_progress();
    if (path_silent(progress)) {
      co_return DirectPathEnd{
          true, std::chrono::duration_cast<std::chrono::milliseconds>(progress.unacknowledged_for)};
    }
  }
}

}  // namespace kestrova::viewer_core
