#pragma once
// The relay's answers to a viewer's join, read from the signalling stream until the
// relay has paired the viewer with the host.

#include "kestrova/error.hpp"
#include "kestrova/proto/bytes.hpp"
#include "kestrova/transport/stream_half.hpp"
#include "kestrova/viewer_core/socket_addr.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace kestrova::viewer_core {

inline constexpr std::size_t kRelayMessageMax = 65536;
inline constexpr int kRelayMessageBudget = 8;

struct RelayPairing {
  std::optional<SocketAddr> host_addr;  // absent when the relay's text did not parse
  std::vector<SocketAddr> host_lan;
  proto::PublicKey host_pubkey{};
};

boost::asio::awaitable<Result<RelayPairing>> read_relay_answers(transport::RecvStream& rx);

}  // namespace kestrova::viewer_core
