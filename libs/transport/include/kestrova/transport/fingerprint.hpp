#pragma once
// Relay certificate pinning: relays present self-signed certificates, trusted only when
// the SHA-256 of the certificate equals the fingerprint the conductor publishes.

#include "kestrova/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::transport {

using Fingerprint = std::array<std::uint8_t, 32>;

// 64 hexadecimal digits, either case.
Result<Fingerprint> parse_fingerprint_hex(std::string_view text);

// SHA-256 of a DER certificate.
Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der);

struct FingerprintMismatch {
  std::string expected;  // first 8 bytes, 16 lowercase hex digits
  std::string actual;

  std::string display() const;
  std::string debug() const;
};

// What one dial asks of the server's certificate. Relays are pinned. A direct peer
// presents a fresh certificate nobody can pin; what it carries is sealed end to end, so
// its dial says so explicitly. The name dialled never changes the check.
enum class CertificateCheck { Pinned, Unpinned };

// The client's only check of a server certificate. No trust store, no dates, no names:
// the certificate is the pinned one, or the dial asked for no pin.
class FingerprintVerifier {
 public:
  explicit FingerprintVerifier(const Fingerprint& expected);

  // Accepts at once for an unpinned dial; otherwise compares the SHA-256 of
  // `end_entity_der` with the pinned fingerprint. A mismatch fails with
  // QuicError::CertificateRejected and the FingerprintMismatch text.
  Result<void> verify_server_cert(std::span<const std::uint8_t> end_entity_der, CertificateCheck check) const;

  std::string debug() const;
  const Fingerprint& expected_fingerprint() const { return expected_; }

 private:
  Fingerprint expected_;
};

}  // namespace kestrova::transport
