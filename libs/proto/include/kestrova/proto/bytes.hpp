#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrova::proto {

// An owned byte payload (file chunks, images).
using Bytes = std::vector<std::uint8_t>;

// An X25519 public key as it travels on the wire: exactly 32 numbers.
using PublicKey = std::array<std::uint8_t, 32>;

}  // namespace kestrova::proto
