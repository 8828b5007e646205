/*
 * Produces GnuTLS sessions for QUIC, with a server and a client configuration built on the same
 * helpers. Each create() makes sure the process-wide priority list exists and then allocates
 * credentials; new_session() ties those credentials to a fresh session, sets ALPN and, on the
 * client, adds the server name and the verify callback. GnuTLS keeps only a pointer to the
 * credentials, so the configuration, or a copy sharing them, must outlive its sessions.
 */
#include "tls_config.hpp"

#include "gnutls_error.hpp"

#include <boost/asio/ip/address.hpp>

#include <mutex>

namespace kestrova::transport::detail {
namespace {

// TLS 1.3 only, without the middlebox compatibility mode QUIC forbids.
constexpr char kPriority[] =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

std::shared_ptr<gnutls_certificate_credentials_st> new_credentials(int& rv) {
  gnutls_certificate_credentials_t c = nullptr;
  rv = gnutls_certificate_allocate_credentials(&c);
  if (rv != 0) return nullptr;
  // The GnuTLS free function serves as deleter, so copies of a configuration share one credentials
  // object, which goes away with the last of them.
  return {c, &gnutls_certificate_free_credentials};
}

Result<void> set_alpn(gnutls_session_t s, const std::string& alpn) {
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  // With the mandatory flag, a handshake that finds no common protocol fails instead of carrying
  // on without ALPN.
  if (int rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY); rv != 0)
    return gnutls_error("gnutls_alpn_set_protocols", rv);
  return {};
}

Result<TlsSession> new_session_with(unsigned flags, gnutls_certificate_credentials_t creds) {
  gnutls_session_t s = nullptr;
  if (int rv = gnutls_init(&s, flags); rv != 0) return gnutls_error("gnutls_init", rv);
  // Wrapped at once, so the error returns below deinitialise the session.
  TlsSession session(s);
  if (int rv = gnutls_priority_set(s, ensure_crypto_provider()); rv != 0)
    return gnutls_error("gnutls_priority_set", rv);
  if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, creds); rv != 0)
    return gnutls_error("gnutls_credentials_set", rv);
  return session;
}

}  // namespace

gnutls_priority_t ensure_crypto_provider() {
  static std::once_flag once;
  static gnutls_priority_t priority = nullptr;
  // `priority` is written only inside call_once, and each caller passes through it first, so the
  // read below needs no lock. A failed build is not retried: null is returned for the rest of the
  // process, and both create() functions turn that into an error.
  std::call_once(once, [] {
    // Reference-counted by GnuTLS: an earlier initialisation elsewhere is harmless.
    gnutls_global_init();
    const char* err_pos = nullptr;
    if (gnutls_priority_init(&priority, kPriority, &err_pos) != 0) priority = nullptr;
  });
  return priority;
}

Result<TlsServerConfig> TlsServerConfig::create(const SelfSignedCert& cert, std::string alpn) {
  if (!ensure_crypto_provider())
    return Error("TLS 1.3 priority list not available").context("build TLS server configuration");
  TlsServerConfig out;
  int rv = 0;
  out.creds_ = new_credentials(rv);
  if (!out.creds_)
    return gnutls_error("gnutls_certificate_allocate_credentials", rv).context("build TLS server configuration");
  gnutls_x509_crt_t chain[] = {cert.certificate()};
  rv = gnutls_certificate_set_x509_key(out.creds_.get(), chain, 1, cert.private_key());
  // Only negative values are failures, since this call may return a key pair index on success.
  if (rv < 0)
    return gnutls_error("gnutls_certificate_set_x509_key", rv)
        .context("install single certificate in TLS server configuration");
  out.alpn_ = std::move(alpn);
  return out;
}

Result<TlsSession> TlsServerConfig::new_session() const {
  // QUIC does not use the TLS EndOfEarlyData message, so it is switched off. The ticket flag keeps
  // GnuTLS from sending session tickets by itself after the handshake.
  KR_TRY(auto session, new_session_with(GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA |
                                            GNUTLS_NO_AUTO_SEND_TICKET,
                                        creds_.get()));
  KR_CHECK(set_alpn(session.get(), alpn_));
  return session;
}

Result<TlsClientConfig> TlsClientConfig::create(std::shared_ptr<const FingerprintVerifier> verifier,
                                                std::string alpn) {
  if (!ensure_crypto_provider())
    return Error("TLS 1.3 priority list not available").context("build TLS client configuration");
  TlsClientConfig out;
  int rv = 0;
  out.creds_ = new_credentials(rv);
  if (!out.creds_)
    return gnutls_error("gnutls_certificate_allocate_credentials", rv).context("build TLS client configuration");
  out.verifier_ = std::move(verifier);
  out.alpn_ = std::move(alpn);
  return out;
}

Result<TlsSession> TlsClientConfig::new_session(std::string_view server_name,
                                                gnutls_certificate_verify_function* verify) const {
  KR_TRY(auto session, new_session_with(GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA, creds_.get()));
  KR_CHECK(set_alpn(session.get(), alpn_));
  // Server name indication carries host names only, never address literals.
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(server_name), ec);
  // An error here means the text is not an address: "localhost" fails to parse and is sent as the
  // server name, while an IPv4 or IPv6 literal parses and leaves it unset.
  if (ec && !server_name.empty()) {
    if (int rv = gnutls_server_name_set(session.get(), GNUTLS_NAME_DNS, server_name.data(),
                                        server_name.size());
        rv != 0)
      return gnutls_error("gnutls_server_name_set", rv);
  }
  // GnuTLS calls this during the handshake, and a nonzero return aborts it. The stored verifier is
  // not attached to the session here, so the callback has to reach it by its own means.
  gnutls_session_set_verify_function(session.get(), verify);
  return session;
}

std::string negotiated_alpn(gnutls_session_t session) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return {};
  // `proto` points into memory owned by the session, so the name is copied to outlive it.
  return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace kestrova::transport::detail
