/*
 * Turns a relay's text address into the one socket address to dial. A literal address is used as
 * it is; anything else goes through the lookup passed in, for which the system resolver is one
 * implementation.
 */
#include "kestrova/multi_session/relay_address.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace kestrova::multi_session {

namespace asio = boost::asio;
using viewer_core::SocketAddr;

// Both arguments are references, so the caller must keep them alive until the coroutine ends.
asio::awaitable<Result<SocketAddr>> pick_relay_address(const RelayLookup& lookup, const std::string& relay_addr) {
  if (auto direct = viewer_core::parse_socket_addr(relay_addr)) co_return *direct;
  auto looking_up = lookup(relay_addr);
  auto found = co_await std::move(looking_up);
  if (!found) co_return std::move(found.error()).context(fmt::format("DNS lookup for {}", relay_addr));
  auto addrs = std::move(*found);
  if (addrs.empty()) co_return Error(fmt::format("no addresses resolved for {}", relay_addr));
  // Puts IPv4 first and keeps the lookup's order otherwise: v6a, v4a, v4b yields v4a, and a list
  // of IPv6 only yields its first entry.
  std::stable_partition(addrs.begin(), addrs.end(), [](const SocketAddr& a) { return a.address().is_v4(); });
  co_return addrs.front();
}

RelayLookup system_relay_lookup() {
  return [](std::string relay_addr) -> asio::awaitable<Result<std::vector<SocketAddr>>> {
    // Splits at the last colon, so "[::1]:443" gives "[::1]" and "443"; the brackets then come off
    // for the resolver.
    auto colon = relay_addr.rfind(':');
    if (colon == std::string::npos) co_return Error("invalid socket address");
    std::string host = relay_addr.substr(0, colon);
    std::string port = relay_addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    // Puts a failure into ec instead of throwing from the co_await.
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto resolving = resolver.async_resolve(host, port, token);
    auto results = co_await std::move(resolving);
    if (ec) co_return Error(ec.message());
    std::vector<SocketAddr> out;
    for (const auto& entry : results) out.push_back(entry.endpoint());
    co_return out;
  };
}

}  // namespace kestrova::multi_session
