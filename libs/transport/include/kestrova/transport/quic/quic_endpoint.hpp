#pragma once
// One UDP socket acting as QUIC client and server at once: it dials relays and direct-path
// candidates and accepts the host's direct-path dial, routing datagrams by connection ID.
//
//   auto ep = peer_endpoint_pinned(ex, {ip::address_v6::any(), 0}, fingerprint);
//   auto relay = co_await ep->connect(relay_addr, "localhost");
//   auto [send, recv] = *co_await relay->open_bi();
//
// A handle: copies share the socket, which closes when the last handle and the last
// connection handle are gone.

#include "kestrova/error.hpp"
#include "kestrova/transport/fingerprint.hpp"
#include "kestrova/transport/quic/quic_connection.hpp"
#include "kestrova/transport/quic/transport_tuning.hpp"
#include "kestrova/transport/quic/udp_socket.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::transport {

namespace detail {
class EndpointGuard;
}

inline constexpr std::string_view kAlpn = "kr/1";

struct EndpointOptions {
  std::shared_ptr<const FingerprintVerifier> verifier;
  std::shared_ptr<const TransportTuning> server_tuning;  // accepted connections
  std::shared_ptr<const TransportTuning> client_tuning;  // dialled connections
  std::string alpn{kAlpn};                               // tests offer others
};

class QuicEndpoint {
 public:
  // Makes the endpoint's certificate and TLS configurations and takes over `socket`.
  static Result<QuicEndpoint> create(const boost::asio::any_io_executor& ex,
                                     std::unique_ptr<UdpSocket> socket, EndpointOptions options);

  // Dials `remote`, presenting `server_name`, and waits for the handshake. The idle
  // timeout bounds the wait. Only a dial that asks for it skips the pin.
  boost::asio::awaitable<Result<QuicConnection>> connect(boost::asio::ip::udp::endpoint remote,
                                                         std::string server_name,
                                                         CertificateCheck check = CertificateCheck::Pinned) const;

  // Incoming connections are refused unless their address was admitted; an admitted
  // attempt is handed out once its handshake completes (or as an error if it fails).
  void set_admitted_peers(std::vector<boost::asio::ip::udp::endpoint> peers) const;
  // Accepts every incoming connection from now on: for servers, such as a test relay.
  void admit_any_peer() const;
  // Back to refusing everyone; admitted connections nobody took are closed.
  void clear_admitted_peers() const;
  boost::asio::awaitable<Result<QuicConnection>> accept() const;

  Result<boost::asio::ip::udp::endpoint> local_addr() const;
  // The certificate this endpoint presents as a server (DER).
  std::span<const std::uint8_t> certificate_der() const;

 private:
  explicit QuicEndpoint(std::shared_ptr<detail::EndpointGuard> guard);
  std::shared_ptr<detail::EndpointGuard> guard_;
};

// Binds `bind` and builds the endpoint with a fresh certificate, the given verifier as
// the client's only certificate check, and transport settings from the environment.
Result<QuicEndpoint> peer_endpoint(const boost::asio::any_io_executor& ex,
                                   const boost::asio::ip::udp::endpoint& bind,
                                   std::shared_ptr<const FingerprintVerifier> verifier);

// The same, pinned to the relay's fingerprint.
// Without a fingerprint nothing is built or bound.
Result<QuicEndpoint> peer_endpoint_pinned(const boost::asio::any_io_executor& ex,
                                          const boost::asio::ip::udp::endpoint& bind,
                                          const std::optional<Fingerprint>& fingerprint);

}  // namespace kestrova::transport
