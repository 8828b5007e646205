/*
 * Builds QUIC endpoints around a shared QuicCore and offers its callback-style operations as
 * coroutines. Creation prepares the certificate and both TLS configurations, starts the core and
 * places it in a guard. Connecting and accepting run an operation on that core and wrap the
 * resulting state together with the same guard, so a connection keeps the guard alive even after
 * the endpoint object is gone. Changes to the admitted peers are posted to the core's strand and
 * not waited for. The two peer functions bind a socket and pick the verifier and tuning before
 * creating the endpoint.
 */
#include "kestrova/transport/quic/quic_endpoint.hpp"

#include "quic_core.hpp"
#include "tls_config.hpp"

#include <boost/asio/post.hpp>

namespace kestrova::transport {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

QuicEndpoint::QuicEndpoint(std::shared_ptr<detail::EndpointGuard> guard) : guard_(std::move(guard)) {}

Result<QuicEndpoint> QuicEndpoint::create(const asio::any_io_executor& ex, std::unique_ptr<UdpSocket> socket,
                                          EndpointOptions options) {
  // An empty executor is reported as an ordinary error before any work is done with it.
  if (!ex) return Error("no asynchronous runtime available");
  KR_TRY(auto cert, SelfSignedCert::generate());
  KR_TRY(auto server_tls, detail::TlsServerConfig::create(cert, options.alpn));
  KR_TRY(auto client_tls, detail::TlsClientConfig::create(options.verifier, options.alpn));
  // Each side gets its own default tuning when none was given, so the core receives a non-null
  // pointer for both.
  if (!options.server_tuning) options.server_tuning = std::make_shared<TransportTuning>();
  if (!options.client_tuning) options.client_tuning = std::make_shared<TransportTuning>();

  // The certificate is local to this function, so the core is given its own copy of the bytes.
  const auto der = cert.der();
  detail::QuicCore::Config config{std::move(server_tls),
                                  std::move(client_tls),
                                  std::move(options.server_tuning),
                                  std::move(options.client_tuning),
                                  std::vector<std::uint8_t>(der.begin(), der.end()),
                                  std::move(options.alpn)};
  auto core = std::make_shared<detail::QuicCore>(ex, std::move(socket), std::move(config));
  // Started only once a shared_ptr owns it, because the core's handlers call shared_from_this.
  core->start();
  return QuicEndpoint(std::make_shared<detail::EndpointGuard>(std::move(core)));
}

asio::awaitable<Result<QuicConnection>> QuicEndpoint::connect(ip::udp::endpoint remote, std::string server_name,
                                                              CertificateCheck check) const {
  auto core = guard_->core();
  // The name is moved out when this runs, so the callable is good for a single call.
  auto start = [core, remote, name = std::move(server_name), check](auto op) mutable {
        core->connect(std::move(op), remote, std::move(name), check);
      };
  auto r = co_await detail::run_op<Result<std::shared_ptr<detail::ConnState>>>(core, std::move(start));
  if (!r) co_return r.error();
  // guard_ is read after the suspension, so the QuicEndpoint must stay alive until the awaitable
  // finishes; the local core pointer does not cover that.
  co_return QuicConnection(std::make_shared<detail::ConnGuard>(guard_, std::move(*r)));
}

asio::awaitable<Result<QuicConnection>> QuicEndpoint::accept() const {
  auto core = guard_->core();
  auto start = [core](auto op) { core->accept(std::move(op)); };
  auto r = co_await detail::run_op<Result<std::shared_ptr<detail::ConnState>>>(core, std::move(start));
  if (!r) co_return r.error();
  co_return QuicConnection(std::make_shared<detail::ConnGuard>(guard_, std::move(*r)));
}

void QuicEndpoint::admit_any_peer() const {
  auto core = guard_->core();
  // Returns before the change applies. The handler holds the core, so it stays valid until then.
  asio::post(core->strand(), [core] { core->admit_any(); });
}

void QuicEndpoint::set_admitted_peers(std::vector<ip::udp::endpoint> peers) const {
  auto core = guard_->core();
  asio::post(core->strand(), [core, peers = std::move(peers)]() mutable { core->set_admitted(std::move(peers)); });
}

void QuicEndpoint::clear_admitted_peers() const {
  auto core = guard_->core();
  asio::post(core->strand(), [core] { core->clear_admitted(); });
}

Result<ip::udp::endpoint> QuicEndpoint::local_addr() const { return guard_->core()->local_addr(); }

// The span owns nothing: it must not be used once the core is gone.
std::span<const std::uint8_t> QuicEndpoint::certificate_der() const { return guard_->core()->certificate_der(); }

Result<QuicEndpoint> peer_endpoint(const asio::any_io_executor& ex, const ip::udp::endpoint& bind,
                                   std::shared_ptr<const FingerprintVerifier> verifier) {
  (void)detail::ensure_crypto_provider();
  EndpointOptions options;
  options.verifier = std::move(verifier);
  // Read separately for each side, so a bad value warns twice per endpoint.
  options.server_tuning = tuned_transport();
  options.client_tuning = tuned_transport();
  // Checked here as well as in create, since the bind below already needs the executor.
  if (!ex) return Error("no asynchronous runtime available");
  KR_TRY(auto socket, UdpSocket::bind(ex, bind));
  return QuicEndpoint::create(ex, std::move(socket), std::move(options));
}

Result<QuicEndpoint> peer_endpoint_pinned(const asio::any_io_executor& ex, const ip::udp::endpoint& bind,
                                          const std::optional<Fingerprint>& fingerprint) {
  // Refused before a socket is bound, so a pinned endpoint cannot come into being without a
  // fingerprint to compare against.
  if (!fingerprint) {
    return Error(
        "peer_endpoint_pinned called without a relay fingerprint: the conductor must publish a "
        "tls_fingerprint for every relay; a missing value means the relay has not reported it yet "
        "or it was lost on the way here");
  }
  auto verifier = std::make_shared<const FingerprintVerifier>(*fingerprint);
  return peer_endpoint(ex, bind, std::move(verifier));
}

}  // namespace kestrova::transport
