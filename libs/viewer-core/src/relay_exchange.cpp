/*
 * Reads the relay's replies one at a time until one names the host, then returns the host's
 * addresses and public key. The read loop remembers whether the join was confirmed and hands the
 * candidate message to a helper that fills in the pairing. Receive failures, relay errors and
 * known but unexpected messages end the exchange at once, while unknown variants are logged and
 * skipped.
 */
#include "relay_exchange.hpp"

#include "kestrova/proto/json.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/viewer_core/log.hpp"

#include <fmt/format.h>

namespace kestrova::viewer_core {

namespace {

// A bad address costs only itself: with two local addresses of which one does not parse, host_lan
// gets one entry and the pairing still goes ahead.
void take_candidate(const proto::RelayHello::PeerCandidate& pc, RelayPairing& out) {
  if (auto addr = parse_socket_addr(pc.addr)) {
    out.host_addr = *addr;
  } else {
    log_warn("bad PeerCandidate addr", field("addr", pc.addr), field("error", addr.error().chain()));
  }
  for (const auto& la : pc.local_addrs) {
    if (auto addr = parse_socket_addr(la)) {
      out.host_lan.push_back(*addr);
    } else {
      log_warn("bad PeerCandidate local_addr; skipping", field("la", la),
               field("error", addr.error().chain()));
    }
  }
  if (!out.host_lan.empty()) {
    log_info("PeerCandidate carried host LAN candidates", field("count", out.host_lan.size()));
  }
  out.host_pubkey = pc.peer_e2e_pubkey;
}

}  // namespace

boost::asio::awaitable<Result<RelayPairing>> read_relay_answers(transport::RecvStream& rx) {
  bool joined = false;
  std::optional<RelayPairing> paired;
  // Ignored messages use up the budget too, so a relay that sends only unknown variants gets eight
  // reads and no more.
  for (int n = 0; n < kRelayMessageBudget && !paired; ++n) {
    auto msg = co_await transport::recv_json<proto::RelayHello>(rx, kRelayMessageMax);
    if (!msg) co_return std::move(msg.error()).context("recv relay messages");

    const auto& v = static_cast<const proto::RelayHello::variant&>(*msg);
    if (std::holds_alternative<proto::RelayHello::ViewerJoined>(v)) {
      joined = true;
    } else if (auto* pc = std::get_if<proto::RelayHello::PeerCandidate>(&v)) {
      // Reading stops here whether or not the relay said ViewerJoined first.
      paired.emplace();
      take_candidate(*pc, *paired);
    } else if (auto* e = std::get_if<proto::RelayHello::Error>(&v)) {
      co_return Error(fmt::format("relay error: {}", e->message));
    } else if (std::holds_alternative<proto::RelayHello::Unknown>(v)) {
      log_warn("ignoring unknown RelayHello variant from relay");
    } else {
      co_return Error(fmt::format("unexpected relay message: {}", proto::diagnostic(*msg)));
    }
  }
  // This test comes first, so a candidate that arrived without an earlier ViewerJoined is refused
  // here although it has already been unpacked into paired.
  if (!joined) co_return Error("relay did not send ViewerJoined before PeerCandidate");
  if (!paired) {
    co_return Error("relay PeerCandidate did not include peer_e2e_pubkey (host on incompatible build?)");
  }
  co_return std::move(*paired);
}

}  // namespace kestrova::viewer_core
