#pragma once
// Tells an unchanged clipboard image from a new one without encoding it: SipHash-1-3
// under the all-zero key over the pixel byte count (64-bit little-endian) and the pixels.
// Width and height are not part of it.

#include <array>
#include <cstdint>
#include <span>

namespace kestrova::clipboard_image {

std::uint64_t image_fingerprint(std::span<const std::uint8_t> pixels);

// SipHash-1-3 with a 64-bit result over the concatenation of `parts`, read as the
// little-endian number the algorithm ends with.
std::uint64_t siphash_1_3(const std::array<std::uint8_t, 16>& key,
                          std::span<const std::span<const std::uint8_t>> parts);

}  // namespace kestrova::clipboard_image
