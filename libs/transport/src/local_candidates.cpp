/*
 * Builds the list of UDP endpoints at which a peer could try to reach this host directly.
 * gather_local_candidates takes the port from the bound endpoint and the addresses from the
 * operating system, then passes both to select_local_candidates, which filters, sorts, removes
 * duplicates and caps. The selection makes no system calls, so it gives the same list for the same
 * input. A failure on the way is logged and yields an empty list.
 */
#include "kestrova/transport/local_candidates.hpp"

#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "target_log.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kestrova::transport {
namespace {

namespace ip = boost::asio::ip;

bool worth_offering(const ip::address& a) {
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    const bool loopback = b[0] == 127;
    const bool link_local = b[0] == 169 && b[1] == 254;
    return !loopback && !link_local && !a.to_v4().is_unspecified();
  }
  const auto b = a.to_v6().to_bytes();
  // Tests the ten-bit prefix fe80::/10, so the second byte is masked: 0xBF & 0xC0 is 0x80 and
  // matches, while 0xC0 & 0xC0 is 0xC0 and does not.
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  return !a.to_v6().is_unspecified() && !a.to_v6().is_loopback() && !link_local;
}

// IPv4 first; then by address bytes (big-endian, so the same as the numeric order); then port.
bool candidate_less(const ip::udp::endpoint& x, const ip::udp::endpoint& y) {
  const ip::address a = x.address();
  const ip::address b = y.address();
  if (a.is_v4() != b.is_v4()) return a.is_v4();
  if (a.is_v4()) {
    if (a.to_v4() != b.to_v4()) return a.to_v4().to_uint() < b.to_v4().to_uint();
  } else if (a.to_v6().to_bytes() != b.to_v6().to_bytes()) {
    return a.to_v6().to_bytes() < b.to_v6().to_bytes();
  }
  return x.port() < y.port();
}

}  // namespace

std::vector<ip::udp::endpoint> select_local_candidates(std::span<const ip::address> interface_addresses,
                                                       std::uint16_t port) {
  std::vector<ip::udp::endpoint> out;
  for (const auto& a : interface_addresses) {
    if (!worth_offering(a)) continue;
    // Offered addresses carry no scope: the host dials them from another machine.
    const ip::address bare = a.is_v4() ? ip::address(a.to_v4()) : ip::address(ip::address_v6(a.to_v6().to_bytes()));
    out.emplace_back(bare, port);
  }
  // Sorting brings equal endpoints together for std::unique. That needs the scope stripped above:
  // candidate_less ignores scopes but endpoint equality does not, so one address seen on two
  // interfaces would otherwise stay twice.
  std::stable_sort(out.begin(), out.end(), candidate_less);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kLocalCandidateCap) {
    log_to(kProbeTarget, spdlog::level::debug, "gather_local_candidates: capping local candidate list",
           {{"total", std::to_string(out.size())}, {"cap", std::to_string(kLocalCandidateCap)}});
    // Cuts from the end of the sorted list, so IPv6 candidates are dropped before IPv4 ones.
    out.resize(kLocalCandidateCap);
  }
  return out;
}

Result<std::vector<ip::address>> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error(std::error_code(errno, std::system_category()));
  // Frees the list on each way out, including an exception from emplace_back.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);

  std::vector<ip::address> out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address is still listed, with a null pointer here.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      // address_v4 takes its integer in host byte order, while the socket structure holds network
      // order.
      out.emplace_back(ip::address_v4(ntohl(sin->sin_addr.s_addr)));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy_n(sin6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
      out.emplace_back(ip::address_v6(bytes, sin6->sin6_scope_id));
    }
  }
  return out;
}

std::vector<ip::udp::endpoint> gather_local_candidates(const QuicEndpoint& endpoint) {
  const auto local = endpoint.local_addr();
  if (!local) {
    log_to(kProbeTarget, spdlog::level::warn, "gather_local_candidates: endpoint.local_addr failed",
           {{"error", quoted(local.error().message())}});
    return {};
  }
  const auto addresses = interface_addresses();
  if (!addresses) {
    log_to(kProbeTarget, spdlog::level::warn, "gather_local_candidates: getifaddrs failed",
           {{"error", quoted(addresses.error().message())}});
    return {};
  }
  // Candidates carry the port of the endpoint's own socket, since that is where packets sent to
  // them must arrive.
  return select_local_candidates(*addresses, local->port());
}

}  // namespace kestrova::transport
