#pragma once
// One QUIC connection of an endpoint, dialled or accepted. A handle: copies share the
// connection, which closes (code 0) when the last handle and the last stream half go.

#include "kestrova/error.hpp"
#include "kestrova/transport/quic/quic_stream.hpp"
#include "kestrova/transport/quic/send_priority.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::transport {

namespace detail {
class ConnGuard;
}

// How a connection ended.
struct ConnectionClose {
  enum class Origin {
    Peer,      // the peer sent CONNECTION_CLOSE
    Local,     // this side closed it (by request, or after a protocol failure)
    TimedOut,  // idle timeout, or a handshake that never finished
    Endpoint,  // the endpoint shut down under it
  };
  Origin origin = Origin::Local;
  bool application = true;  // an application code, else a QUIC transport error code
  std::uint64_t code = 0;
  std::string reason;

  // "closed by peer (code 0): not chosen", "timed out", ...
  std::string display() const;
};

struct PathStats {
  std::chrono::nanoseconds smoothed_rtt{0};
  std::uint64_t sent_packets = 0;  // every QUIC packet this side sent on the connection
  std::uint64_t lost_packets = 0;  // packets carrying stream data declared lost
};

// Whether the peer still acknowledges what this side sends.
struct AckProgress {
  // How long packets that ask for an acknowledgement have waited with the peer
  // acknowledging nothing new; zero while nothing waits.
  std::chrono::nanoseconds unacknowledged_for{0};
  // The connection's probe timeout, without backoff.
  std::chrono::nanoseconds probe_timeout{0};
};

class QuicConnection {
 public:
  explicit QuicConnection(std::shared_ptr<detail::ConnGuard> guard);

  // `priority` ranks what this side sends on the stream against the connection's other
  // streams (see SendPriority).
  boost::asio::awaitable<Result<BiStream>> open_bi(SendPriority priority = SendPriority::Normal) const;
  // The next stream the peer opened (a stream shows up once its first bytes arrive); its
  // send half starts at SendPriority::Normal.
  boost::asio::awaitable<Result<BiStream>> accept_bi() const;

  // Closes at once with an application code and reason; pending operations fail.
  void close(std::uint64_t app_code, std::string_view reason) const;
  // Waits until the connection has ended, by either side or by timeout. Fails only when
  // the wait itself is cancelled.
  boost::asio::awaitable<Result<ConnectionClose>> closed() const;
  // The ending, once there is one.
  std::optional<ConnectionClose> close_reason() const;

  PathStats stats() const;
  AckProgress ack_progress() const;
  // Streams the connection keeps records of: open ones, those waiting to be accepted and
  // those a handle still holds. What the peer can make it keep without their being
  // accepted is bounded by the stream credit; the count follows the traffic, not at once.
  std::size_t held_streams() const;
  // Probes a connection that has been quiet for `interval` (in place of the tuned
  // keep-alive), so that a path with nothing else to send still shows whether the peer
  // acknowledges.
  void keep_alive_every(std::chrono::milliseconds interval) const;
  // The peer's address; IPv4 peers of a dual-stack socket show as IPv4.
  boost::asio::ip::udp::endpoint remote_address() const;
  std::string alpn() const;

 private:
  std::shared_ptr<detail::ConnGuard> guard_;
};

}  // namespace kestrova::transport
