#pragma once
// The engine's own time limits, in one place so that tests can shorten them. Sessions
// always run with the defaults.

#include "file_op_bridge.hpp"
#include "kestrova/error.hpp"
#include "kestrova/viewer_core/p2p_probe.hpp"
#include "kestrova/viewer_core/run_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <optional>

namespace kestrova::viewer_core {

struct SessionTimings {
  // Each half of the direct-path probe.
  std::chrono::milliseconds probe_half_limit = kProbeHalfLimit;
  // How long a migration waits for the host to open its stream on the direct connection;
  // input, file operations and statistics wait with it.
  std::chrono::milliseconds direct_stream_limit{5000};
  // How far file operations may run ahead of the file-op writer.
  FileOpBridgeLimits file_op_bridge{};
  // Told of each step the attempt completes, so that a test can drop it at every one.
  std::function<void(std::string_view)> on_step_for_testing;
};

// run_session with other limits than the defaults.
boost::asio::awaitable<Result<void>> run_session_with_timings(
    SessionTimings timings, SocketAddr relay_addr, std::optional<RelayFingerprint> relay_fingerprint,
    ViewerAuth auth, EventSink events, VideoSink video, InputQueue& input, FileOpQueue& file_ops);

}  // namespace kestrova::viewer_core
