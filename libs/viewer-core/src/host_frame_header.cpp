/*
 * Reads and writes the little-endian header at the front of a host frame: the timestamp in bytes 0
 * to 7, the flags in 8 to 11, then four bytes written as zero.
 */
#include "kestrova/viewer_core/host_frame_header.hpp"

namespace kestrova::viewer_core {

namespace {

template <class U>
U load_le(std::span<const std::uint8_t> b) {
  U v = 0;
  // The bytes 01 02 00 00 give 0x201.
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(b[i]) << (8 * i);
  return v;
}

template <class U>
void store_le(std::span<std::uint8_t> b, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<HostFrameHeader> HostFrameHeader::read(std::span<const std::uint8_t> frame) {
  // Keeps the subspans below in range; a longer frame is fine.
  if (frame.size() < kSize) return std::nullopt;
  return HostFrameHeader{load_le<std::uint64_t>(frame.subspan(0, 8)),
                         load_le<std::uint32_t>(frame.subspan(8, 4))};
}

void HostFrameHeader::write(std::span<std::uint8_t, kSize> out) const {
  store_le<std::uint64_t>(out.subspan(0, 8), pts_us);
  store_le<std::uint32_t>(out.subspan(8, 4), flags);
  store_le<std::uint32_t>(out.subspan(12, 4), 0);
}

}  // namespace kestrova::viewer_core
