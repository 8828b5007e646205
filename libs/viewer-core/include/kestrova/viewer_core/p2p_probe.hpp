#pragma once
// The direct-path probe: while the session runs through the relay, try once to reach the
// host directly. Every host candidate is dialled from the session's endpoint while the
// same endpoint accepts the host's own dial, but only from a candidate address; each side
// of that race has its own time limit. At most one connection comes out.
//
//   auto probe = start_probe(strand, host_addr, host_lan, endpoint, guard);
//   if (probe) auto outcome = co_await probe->join();  // the connection, or none
//
// Whatever the outcome, the session keeps working through the relay; the probe never
// fails it.

#include "kestrova/transport/quic/quic_connection.hpp"
#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "kestrova/viewer_core/socket_addr.hpp"
#include "kestrova/viewer_core/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::viewer_core {

inline constexpr std::chrono::milliseconds kProbeHalfLimit{5000};
// The host's certificate on a direct path is a fresh self-signed one nobody can pin; the
// endpoint's verifier lets this name through without a fingerprint.
inline constexpr std::string_view kDirectServerName = "peer";

using DirectConnection = std::optional<transport::QuicConnection>;
using ProbeHandle = JoinHandle<DirectConnection>;

// IPv4 before IPv6, each by address as a number, then by port; duplicates removed.
void sort_candidates(std::vector<SocketAddr>& candidates);

// What the two halves of the race produced.
struct PunchOutcome {
  DirectConnection dialed;
  DirectConnection accepted;
};

// Dials every candidate and accepts one admitted incoming connection, both until
// `deadline`; the dials still running when both halves are over are cancelled.
boost::asio::awaitable<PunchOutcome> punch_both_multi(const transport::QuicEndpoint& endpoint,
                                                      const std::vector<SocketAddr>& candidates,
                                                      std::chrono::steady_clock::time_point deadline);

// The whole probe: sorts the candidates, races the two halves, keeps the dialled
// connection over the accepted one (which it closes) and logs the outcome.
boost::asio::awaitable<DirectConnection> probe_direct_path_multi(
    transport::QuicEndpoint endpoint, std::vector<SocketAddr> candidates,
    std::chrono::milliseconds half_limit = kProbeHalfLimit);

// Spawns the probe task on `ex` and tracks it in `guard`; nothing when the host's own
// address is unknown.
std::optional<ProbeHandle> start_probe(const boost::asio::any_io_executor& ex,
                                       const std::optional<SocketAddr>& host_addr,
                                       const std::vector<SocketAddr>& host_lan,
                                       const transport::QuicEndpoint& endpoint, TaskGuard& guard,
                                       std::chrono::milliseconds half_limit = kProbeHalfLimit);

}  // namespace kestrova::viewer_core
