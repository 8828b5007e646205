#pragma once

#include "kestrova/error.hpp"

#include <string_view>

namespace kestrova::e2e_crypto {

enum class HandshakeError {
  HkdfExpand,           // carries a detail text, see hkdf_expand_error()
  AeadKeyConstruction,  // the platform refused to prepare an AES-256-GCM key
  AllZeroSharedSecret,  // a low-order peer key: the keys would depend on public data only
  RandomSourceFailed,   // no key pair without a secret from the random source
  KeyAgreement,         // the X25519 primitive itself failed
};
std::string_view display(HandshakeError e);

// "HKDF expand failed: {detail}", carrying HandshakeError::HkdfExpand.
Error hkdf_expand_error(std::string_view detail);

}  // namespace kestrova::e2e_crypto
