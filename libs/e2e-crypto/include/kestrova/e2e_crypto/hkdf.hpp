#pragma once

#include "kestrova/error.hpp"

#include <cstdint>
#include <span>

namespace kestrova::e2e_crypto {

// HKDF-SHA256 (RFC 5869), extract then expand, filling `out`. An empty salt means
// 32 zero bytes. Fails with HandshakeError::HkdfExpand.
Result<void> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace kestrova::e2e_crypto
