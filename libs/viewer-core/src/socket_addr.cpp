/*
 * Converts between socket addresses and their text form, with IPv6 hosts in brackets and IPv4
 * hosts bare. Parsing splits host from port, lets Boost.Asio check the host, and reports each
 * failure as the same syntax error.
 */
#include "kestrova/viewer_core/socket_addr.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kestrova::viewer_core {

namespace {

Error syntax_error() { return Error("invalid socket address syntax"); }

// Five digits cannot overflow unsigned, so 99999 is read in full and then refused by the range
// check. Comparing p with the end refuses trailing text such as "80a".
Result<unsigned short> parse_port(std::string_view s) {
  unsigned v = 0;
  if (s.empty() || s.size() > 5) return syntax_error();
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return syntax_error();
  return static_cast<unsigned short>(v);
}

}  // namespace

Result<SocketAddr> parse_socket_addr(std::string_view text) {
  boost::system::error_code ec;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The length is tested before the character after the bracket is read, so "[::1]" with no port
    // fails without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return syntax_error();
    }
    // For "[::1]:443" close is 4, so the host is the 3 characters from index 1 and the port starts
    // at index 6.
    auto host = std::string(text.substr(1, close - 1));
    auto addr = boost::asio::ip::make_address_v6(host, ec);
    if (ec) return syntax_error();
    KR_TRY(auto port, parse_port(text.substr(close + 2)));
    return SocketAddr(addr, port);
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return syntax_error();
  // An IPv6 address without brackets fails here: "::1:443" splits at its last colon and leaves
  // "::1", which is not IPv4.
  auto addr = boost::asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return syntax_error();
  KR_TRY(auto port, parse_port(text.substr(colon + 1)));
  return SocketAddr(addr, port);
}

std::string format_socket_addr(const SocketAddr& addr) {
  if (addr.address().is_v6()) return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
  return fmt::format("{}:{}", addr.address().to_string(), addr.port());
}

}  // namespace kestrova::viewer_core
