#pragma once
// The viewer's own addresses at which its QUIC endpoint can be dialled directly, offered
// to the host through the relay.

#include "kestrova/error.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::transport {

class QuicEndpoint;

inline constexpr std::size_t kLocalCandidateCap = 8;

// Keeps the addresses worth offering (no loopback, link-local or unspecified ones), pairs
// each with `port`, sorts IPv4 before IPv6 and by address, drops duplicates and keeps the
// lowest eight.
std::vector<boost::asio::ip::udp::endpoint> select_local_candidates(
    std::span<const boost::asio::ip::address> interface_addresses, std::uint16_t port);

// Every address of every network interface, in the order the system reports them.
Result<std::vector<boost::asio::ip::address>> interface_addresses();

// Never fails: without the endpoint's port or the interface list the answer is empty and
// the session simply stays on the relay.
std::vector<boost::asio::ip::udp::endpoint> gather_local_candidates(const QuicEndpoint& endpoint);

}  // namespace kestrova::transport
