#pragma once
// A fresh ECDSA P-256 key and a self-signed certificate for the name "peer", made for
// every endpoint and never stored. Nobody checks its dates or names: relays are pinned by
// fingerprint and direct-path peers are exempt.

#include "kestrova/error.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::transport {

class SelfSignedCert {
 public:
  static Result<SelfSignedCert> generate();

  std::span<const std::uint8_t> der() const { return der_; }
  gnutls_x509_crt_t certificate() const { return crt_.get(); }
  gnutls_x509_privkey_t private_key() const { return key_.get(); }

 private:
  struct CrtDeleter {
    void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
  };
  struct KeyDeleter {
    void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
  };
  std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt_;
  std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key_;
  std::vector<std::uint8_t> der_;
};

}  // namespace kestrova::transport
