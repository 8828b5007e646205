#pragma once

#include "kestrova/e2e_crypto/secure_wipe.hpp"
#include "kestrova/error.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace kestrova::e2e_crypto {

using PublicKey = std::array<std::uint8_t, 32>;

// X25519 (RFC 7748) of a scalar, clamped on use, and a u-coordinate. An all-zero
// result fails with HandshakeError::AllZeroSharedSecret.
Result<SecretBytes<32>> x25519(std::span<const std::uint8_t, 32> scalar,
                               std::span<const std::uint8_t, 32> u);

// X25519 of the scalar and the base point 9.
Result<PublicKey> x25519_base(std::span<const std::uint8_t, 32> scalar);

}  // namespace kestrova::e2e_crypto
