#pragma once
// One-shot brotli (RFC 7932) encoding and decoding of whole buffers.

#include "kestrova/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::shell {

enum class BrotliError {
  Corrupt,    // the stream does not decode
  Truncated,  // the stream ends before its last block
  Failed,     // the encoder or decoder could not be set up
};
std::string_view display(BrotliError e);

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);
// Quality 0 (fast) to 11 (smallest).
Result<std::vector<std::uint8_t>> brotli_encode(std::span<const std::uint8_t> data, int quality = 11);

}  // namespace kestrova::shell
