/*
 * Gives each handshake failure a fixed message, and builds the HKDF error, whose text also says
 * which step failed.
 */
#include "kestrova/e2e_crypto/handshake_error.hpp"

#include <fmt/format.h>

namespace kestrova::e2e_crypto {

std::string_view display(HandshakeError e) {
  switch (e) {
    case HandshakeError::HkdfExpand: return "HKDF expand failed";
    case HandshakeError::AeadKeyConstruction: return "AEAD key construction failed";
    case HandshakeError::AllZeroSharedSecret:
      return "X25519 shared secret is all zeros (peer public key of low order)";
    case HandshakeError::RandomSourceFailed: return "random source failed to provide a key";
    case HandshakeError::KeyAgreement: return "X25519 key agreement failed";
  }
  return "handshake error";
}

// The detail changes only the text, for example "HKDF expand failed: HKDF unavailable"; the code
// stays HkdfExpand, so callers can still match on it.
Error hkdf_expand_error(std::string_view detail) {
  return Error(fmt::format("{}: {}", display(HandshakeError::HkdfExpand), detail),
               to_error_code(HandshakeError::HkdfExpand));
}

}  // namespace kestrova::e2e_crypto
