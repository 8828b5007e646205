// The certificate every endpoint presents: fresh each time, for "peer", with the fixed
// validity and the serial derived from the key.

#include "quic_test_support.hpp"

#include "kestrova/transport/quic/self_signed_cert.hpp"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

namespace kestrova::transport::test {
namespace {

// Holds plain copies of what parse reads, so no GnuTLS handle outlives that call and a test can
// compare two certificates without cleanup. san keeps only the last DNS name seen, so it says
// little unless san_count is checked beside it.
struct Parsed {
  std::string san;
  unsigned san_count = 0;
  std::time_t not_before = 0;
  std::time_t not_after = 0;
  std::vector<std::uint8_t> serial;
  std::vector<std::uint8_t> spki_digest;
  int signature = 0;
  int pk = 0;
  unsigned bits = 0;
  bool self_issued = false;
};

// A failed import is reported with EXPECT_EQ because ASSERT_EQ needs a function returning void;
// the remaining reads still run and the test is marked as failed.
Parsed parse(std::span<const std::uint8_t> der) {
  Parsed out;
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  const gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  EXPECT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  for (unsigned i = 0;; ++i) {
    char name[256];
    // An in-out argument: capacity on entry, name length on return. It has to be reset for each
    // index, or a short name would shrink the room for the next one.
    size_t size = sizeof(name);
    const int type = gnutls_x509_crt_get_subject_alt_name(crt, i, name, &size, nullptr);
    if (type < 0) break;
    // Names of other kinds count too, so a count of 1 together with a DNS name rules out an extra
    // address or e-mail entry.
    ++out.san_count;
    if (type == GNUTLS_SAN_DNSNAME) out.san.assign(name, size);
  }
  out.not_before = gnutls_x509_crt_get_activation_time(crt);
  out.not_after = gnutls_x509_crt_get_expiration_time(crt);
  std::uint8_t serial[64];
  size_t serial_size = sizeof(serial);
  gnutls_x509_crt_get_serial(crt, serial, &serial_size);
  out.serial.assign(serial, serial + serial_size);
  out.signature = gnutls_x509_crt_get_signature_algorithm(crt);
  out.pk = gnutls_x509_crt_get_pk_algorithm(crt, &out.bits);
  // Passing the certificate as its own issuer compares its issuer and subject fields; it does not
  // verify the signature.
  out.self_issued = gnutls_x509_crt_check_issuer(crt, crt) == 1;

  gnutls_pubkey_t pub;
  gnutls_pubkey_init(&pub);
  gnutls_pubkey_import_x509(pub, crt, 0);
  gnutls_datum_t spki{};
  // GnuTLS allocates the output buffer here, hence the gnutls_free after hashing. The export is
  // the whole DER public key structure, algorithm identifier included, and the serial is derived
  // from those bytes.
  gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki);
  out.spki_digest.resize(32);
  gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, out.spki_digest.data());
  gnutls_free(spki.data);
  gnutls_pubkey_deinit(pub);
  gnutls_x509_crt_deinit(crt);
  return out;
}

TEST(SelfSignedCert, HasTheFixedShape) {
  auto cert = SelfSignedCert::generate();
  ASSERT_TRUE(cert) << cert.error().chain();
  const Parsed p = parse(cert->der());
  EXPECT_EQ(p.san, "peer");
  EXPECT_EQ(p.san_count, 1u);
  EXPECT_EQ(p.not_before, 157'766'400);     // 1975-01-01T00:00:00Z
  EXPECT_EQ(p.not_after, 67'090'118'400);   // 4096-01-01T00:00:00Z
  EXPECT_EQ(p.pk, GNUTLS_PK_ECDSA);
  EXPECT_EQ(p.bits, 256u);
  EXPECT_EQ(p.signature, GNUTLS_SIGN_ECDSA_SHA256);
  EXPECT_TRUE(p.self_issued);
  // Serial: the first 20 bytes of SHA-256 over the public key, top bit cleared. DER
  // drops leading zero bytes of the integer, so compare the tails.
  std::vector<std::uint8_t> want(p.spki_digest.begin(), p.spki_digest.begin() + 20);
  // Keeps the serial a positive integer that fits in 20 bytes: a first byte of 0x9C becomes 0x1C,
  // where DER would otherwise need an extra zero byte in front.
  want[0] &= 0x7F;
  while (!want.empty() && want.front() == 0) want.erase(want.begin());
  std::vector<std::uint8_t> got = p.serial;
  while (!got.empty() && got.front() == 0) got.erase(got.begin());
  EXPECT_EQ(got, want);
}

TEST(SelfSignedCert, EveryEndpointPresentsAFreshOne) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    const Parsed pa = parse(a.certificate_der());
    const Parsed pb = parse(b.certificate_der());
    EXPECT_EQ(pa.san, "peer");
    EXPECT_EQ(pb.san, "peer");
    // Different digests mean different key pairs, not just a re-signed certificate; the serials
    // then differ because they come from the keys.
    EXPECT_NE(pa.spki_digest, pb.spki_digest);
    EXPECT_NE(pa.serial, pb.serial);
    co_return;
  });
}

}  // namespace
}  // namespace kestrova::transport::test
