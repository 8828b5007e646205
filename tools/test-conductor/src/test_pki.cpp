/*
 * Makes a short-lived certificate chain in memory with OpenSSL: a self-signed root and a server
 * certificate signed by it. make_test_pki builds the root first, because its key and name go into
 * signing the server's certificate, and then writes the results as PEM text. Failed steps checked
 * along the way throw std::runtime_error through check. The root's private key is not returned, so
 * that root can sign nothing more once the function ends.
 */
#include "kestrova/test_conductor/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrova::test_conductor {

namespace {

// One deleter serves all the OpenSSL types here by overload; using Owned with another type needs
// an overload for it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Owned<EVP_PKEY> make_key() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "generate P-256 key");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  check(ext != nullptr, "build certificate extension");
  // X509_add_ext stores a copy, so ext still owns its own and frees it on return. The -1 appends
  // at the end.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add certificate extension");
}

// A certificate for `key` named `common_name`, signed by issuer (itself when null).
Owned<X509> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      bool is_ca) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "allocate certificate");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "set version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
  // Clears the top bit so the serial reads as a positive number and fits eight bytes: a first byte
  // of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "set serial");
  BN_free(bn);
  // Backdated by an hour, so a clock running slightly behind doesn't find the certificate not yet
  // valid. It ends seven days, or 604800 seconds, from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "set public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "set subject");
  // Without an issuer the certificate is its own signer. Its subject must therefore be set
  // already, as the issuer name is copied from there.
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "set issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  // The order matters for the root: its authority key identifier is taken from the signer's
  // subject key identifier, and here the signer is the certificate itself. The hash in turn needs
  // the public key set above.
  add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Comes last, because the signature covers all the fields and extensions set before. X509_sign
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO and have no terminating null, so they are copied by length before
  // the caller frees it.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments write the key unencrypted, so it can be loaded
  // without a password.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return bio_text(bio.get());
}

}  // namespace

TestPki make_test_pki() {
  auto root_key = make_key();
  auto root = make_cert(root_key.get(), "Kestrova Test Root (test only)", nullptr, nullptr, true);
  auto server_key = make_key();
  auto server = make_cert(server_key.get(), "localhost", root.get(), root_key.get(), false);
  return {cert_pem(root.get()), cert_pem(server.get()), key_pem(server_key.get())};
}

}  // namespace kestrova::test_conductor
