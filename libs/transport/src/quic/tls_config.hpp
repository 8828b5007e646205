#pragma once
// GnuTLS side of the endpoint: the process-wide priority list, the server credentials
// holding the endpoint's certificate, and per-connection sessions. QUIC wiring of the
// sessions (secrets, transport parameters) is done by the QUIC core.

#include "kestrova/error.hpp"
#include "kestrova/transport/fingerprint.hpp"
#include "kestrova/transport/quic/self_signed_cert.hpp"

#include <gnutls/gnutls.h>

#include <memory>
#include <string>
#include <string_view>

namespace kestrova::transport::detail {

// Run once per process: initialises GnuTLS and builds the TLS 1.3-only priority list that
// every session of every endpoint uses. Safe against concurrent first calls.
gnutls_priority_t ensure_crypto_provider();

struct SessionDeleter {
  void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};
using TlsSession = std::unique_ptr<gnutls_session_int, SessionDeleter>;

class TlsServerConfig {
 public:
  // Installs the certificate and its key; ALPN is mandatory and only `alpn` is offered.
  static Result<TlsServerConfig> create(const SelfSignedCert& cert, std::string alpn);
  Result<TlsSession> new_session() const;

 private:
  std::shared_ptr<gnutls_certificate_credentials_st> creds_;
  std::string alpn_;
};

class TlsClientConfig {
 public:
  // No trust store and no client certificate: `verify` is the only certificate check.
  static Result<TlsClientConfig> create(std::shared_ptr<const FingerprintVerifier> verifier,
                                        std::string alpn);
  Result<TlsSession> new_session(std::string_view server_name,
                                 gnutls_certificate_verify_function* verify) const;
  const FingerprintVerifier& verifier() const { return *verifier_; }

 private:
  std::shared_ptr<gnutls_certificate_credentials_st> creds_;
  std::shared_ptr<const FingerprintVerifier> verifier_;
  std::string alpn_;
};

// The ALPN protocol the handshake settled on, empty when none.
std::string negotiated_alpn(gnutls_session_t session);

}  // namespace kestrova::transport::detail
