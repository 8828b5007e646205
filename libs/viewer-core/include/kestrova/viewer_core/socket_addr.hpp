#pragma once
// Socket addresses as the relay and the host write them: "1.2.3.4:5" or "[::1]:5".

#include "kestrova/error.hpp"

#include <boost/asio/ip/udp.hpp>

#include <string>
#include <string_view>

namespace kestrova::viewer_core {

using SocketAddr = boost::asio::ip::udp::endpoint;

// "invalid socket address syntax" for anything but an address and a port.
Result<SocketAddr> parse_socket_addr(std::string_view text);

// IPv4 as address:port, IPv6 in square brackets before the colon.
std::string format_socket_addr(const SocketAddr& addr);

}  // namespace kestrova::viewer_core
