#pragma once
// What the session task takes from the world, so tests can replace time, the relay
// lookup and the engine. SessionTaskEnv::real() gives the production pieces.

#include "kestrova/error.hpp"
#include "kestrova/rurevarav/client.hpp"
#include "kestrova/state/app_data.hpp"
#include "kestrova/viewer_core/run_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::multi_session {

using SteadyClock = std::chrono::steady_clock;

// One connection attempt, with run_session's arguments and meaning.
using AttemptRunner = std::function<boost::asio::awaitable<Result<void>>(
    viewer_core::SocketAddr relay, std::optional<viewer_core::RelayFingerprint> pin,
    viewer_core::ViewerAuth auth, viewer_core::EventSink events, viewer_core::VideoSink video,
    viewer_core::InputQueue& input, viewer_core::FileOpQueue& file_ops)>;

// Every address a "host:port" text names, in the resolver's order. Errors carry the
// resolver's text.
using RelayLookup =
    std::function<boost::asio::awaitable<Result<std::vector<viewer_core::SocketAddr>>>(std::string relay_addr)>;

struct SessionTaskEnv {
  std::shared_ptr<state::AppData> app_data;
  // How conductor clients are built (tests trust a test root, shorten the time-out).
  rurevarav::ClientOptions conductor{};
  std::function<SteadyClock::time_point()> now;
  std::function<boost::asio::awaitable<void>(SteadyClock::duration)> sleep;
  RelayLookup lookup;
  AttemptRunner run_attempt;

  // The steady clock, timers on the awaiting executor, the system resolver and the
  // session engine.
  static SessionTaskEnv real(std::shared_ptr<state::AppData> app_data);
};

}  // namespace kestrova::multi_session
