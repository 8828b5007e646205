#pragma once
// The direct-path watcher: a direct path can die without a close (a NAT that forgets
// the mapping, a link that drops), and the QUIC idle timeout would take many seconds to
// say so. While the session is on the direct path this task watches the connection's
// acknowledgements and ends as soon as the path has ended or gone silent.

#include "kestrova/transport/quic/quic_connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace kestrova::viewer_core {

// Silent: packets have waited this long for the host with nothing acknowledged, or
// several probe timeouts where those are longer (a slow path is not a dead one).
inline constexpr std::chrono::milliseconds kSilentPathAfter{1000};
inline constexpr unsigned kSilentPathProbeTimeouts = 3;
// With nothing of its own to send, the viewer probes the path this often, so that a
// silent path shows within about a second also when the user does nothing.
inline constexpr std::chrono::milliseconds kDirectPathProbeEvery{250};
inline constexpr std::chrono::milliseconds kSilentPathCheckEvery{100};

struct DirectPathEnd {
  bool silent = false;  // else the connection has ended
  std::chrono::milliseconds unacknowledged_for{0};
};

bool path_silent(const transport::AckProgress& progress);

// Ends when `direct` has ended or is silent; runs until aborted otherwise.
boost::asio::awaitable<DirectPathEnd> watch_direct_path(transport::QuicConnection direct);

}  // namespace kestrova::viewer_core
