#pragma once
// A throw-away certificate authority for TLS tests: a fresh root and a server
// certificate for 127.0.0.1 and "localhost", both ECDSA P-256, made at run time.

#include <string>

namespace kestrova::test_conductor {

struct TestPki {
  std::string root_pem;         // what the client under test trusts
  std::string server_cert_pem;  // signed by the root
  std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL fails; test tooling only.
TestPki make_test_pki();

}  // namespace kestrova::test_conductor
