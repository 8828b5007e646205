/*
 * Creates a P-256 key and an X.509 v3 certificate signed with that same key, and keeps the DER
 * encoding beside both handles. The order in generate() matters: the serial is hashed from the
 * finished key, the signature covers the fields set before it, and the export needs the signed
 * certificate. The first failing step ends the run with an error, and the handles already created
 * are released with the partly built object.
 */
#include "kestrova/transport/quic/self_signed_cert.hpp"

#include "gnutls_error.hpp"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>

#include <array>
#include <ctime>

namespace kestrova::transport {
namespace {

constexpr std::time_t kNotBefore = 157'766'400;      // 1975-01-01T00:00:00Z
// Needs a 64-bit time_t, as the value lies far beyond the 2'147'483'647 limit of a signed 32-bit
// one.
constexpr std::time_t kNotAfter = 67'090'118'400;    // 4096-01-01T00:00:00Z
constexpr char kDistinguishedName[] = "CN=kestrova self-signed peer";
constexpr char kSubjectAltName[] = "peer";


// First 20 bytes of the SHA-256 of the public key (SubjectPublicKeyInfo DER), top bit
// cleared so the serial stays a positive integer.
Result<std::array<std::uint8_t, 20>> serial_from_key(gnutls_x509_privkey_t key) {
  // The handles start null so that cleanup can tell which ones were created, whichever step fails.
  gnutls_privkey_t priv = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_datum_t spki{};
  auto cleanup = [&] {
    gnutls_free(spki.data);
    if (pub) gnutls_pubkey_deinit(pub);
    if (priv) gnutls_privkey_deinit(priv);
  };
  int rv = gnutls_privkey_init(&priv);
  // Each step runs only while `rv` is 0, so `rv` ends up holding the first failure. With flags 0
  // `priv` borrows `key` instead of taking it over, so cleanup leaves the caller's key intact.
  if (rv == 0) rv = gnutls_privkey_import_x509(priv, key, 0);
  if (rv == 0) rv = gnutls_pubkey_init(&pub);
  if (rv == 0) rv = gnutls_pubkey_import_privkey(pub, priv, 0, 0);
  if (rv == 0) rv = gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki);
  if (rv != 0) {
    cleanup();
    return gnutls_error("export public key", rv);
  }
  std::array<std::uint8_t, 32> digest{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, digest.data());
  cleanup();
  std::array<std::uint8_t, 20> serial{};
  std::copy_n(digest.begin(), serial.size(), serial.begin());
  // Only the top bit changes: a first byte of 0xB4 becomes 0x34, while 0x34 stays as it is.
  serial[0] &= 0x7F;
  return serial;
}

}  // namespace

Result<SelfSignedCert> SelfSignedCert::generate() {
  auto fail = [](std::string_view call, int rv) {
    return gnutls_error(call, rv).context("generate self-signed cert");
  };
  SelfSignedCert out;

  gnutls_x509_privkey_t key = nullptr;
  int rv = gnutls_x509_privkey_init(&key);
  if (rv != 0) return fail("gnutls_x509_privkey_init", rv);
  // `out` takes ownership right after the init, so the early returns below free the key; the raw
  // `key` is from here on just a borrowed handle. The certificate is handled the same way.
  out.key_.reset(key);
  rv = gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                    GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv != 0) return fail("gnutls_x509_privkey_generate", rv);

  gnutls_x509_crt_t crt = nullptr;
  rv = gnutls_x509_crt_init(&crt);
  if (rv != 0) return fail("gnutls_x509_crt_init", rv);
  out.crt_.reset(crt);

  auto serial = serial_from_key(key);
  if (!serial) return std::move(serial.error()).context("generate self-signed cert");

  const char* bad_dn = nullptr;
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) != 0) return fail("gnutls_x509_crt_set_version", rv);
  if ((rv = gnutls_x509_crt_set_serial(crt, serial->data(), serial->size())) != 0)
    return fail("gnutls_x509_crt_set_serial", rv);
  if ((rv = gnutls_x509_crt_set_activation_time(crt, kNotBefore)) != 0)
    return fail("gnutls_x509_crt_set_activation_time", rv);
  if ((rv = gnutls_x509_crt_set_expiration_time(crt, kNotAfter)) != 0)
    return fail("gnutls_x509_crt_set_expiration_time", rv);
  if ((rv = gnutls_x509_crt_set_dn(crt, kDistinguishedName, &bad_dn)) != 0)
    return fail("gnutls_x509_crt_set_dn", rv);
  // The length leaves out the terminating null that sizeof counts, so 4 bytes go in for "peer".
  if ((rv = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, kSubjectAltName,
                                                 sizeof(kSubjectAltName) - 1, GNUTLS_FSAN_SET)) != 0)
    return fail("gnutls_x509_crt_set_subject_alt_name", rv);
  // Puts the public half of the key into the certificate, which has to happen before signing.
  if ((rv = gnutls_x509_crt_set_key(crt, key)) != 0) return fail("gnutls_x509_crt_set_key", rv);
  // Self-signed: issuer is the subject, signed with our own key.
  if ((rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0)) != 0)
    return fail("gnutls_x509_crt_sign2", rv);

  gnutls_datum_t der{};
  if ((rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der)) != 0)
    return fail("gnutls_x509_crt_export2", rv);
  // GnuTLS allocated this buffer, so the bytes are copied out before gnutls_free releases it.
  out.der_.assign(der.data, der.data + der.size);
  gnutls_free(der.data);
  return out;
}

}  // namespace kestrova::transport
