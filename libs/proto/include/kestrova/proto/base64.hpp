#pragma once
// Standard base64 with padding (RFC 4648 section 4), read canonically:
// missing or excess padding, characters outside the alphabet and non-zero
// unused bits in the last character are all refused.

#include "kestrova/error.hpp"
#include "kestrova/proto/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::proto::base64_bytes {

constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

std::string encode(std::span<const std::uint8_t> bytes);
void encode_append(std::span<const std::uint8_t> bytes, std::string& out);

Result<Bytes> decode(std::string_view text);
// Replaces the contents of `out`; on failure `out` is left empty.
Result<void> decode_into(std::string_view text, Bytes& out);

}  // namespace kestrova::proto::base64_bytes
