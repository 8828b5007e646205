#pragma once
// The 16 bytes in front of every decrypted host-to-viewer frame on the primary and
// audio streams: pts (u64 LE), flag word (u32 LE), 4 bytes the viewer never reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrova::viewer_core {

// Flag bits of the header's flag word.
namespace host_flag {
inline constexpr std::uint32_t KEYFRAME = 1u << 0;
inline constexpr std::uint32_t SWAP_MARKER = 1u << 1;
inline constexpr std::uint32_t CURSOR_SHAPE = 1u << 2;
inline constexpr std::uint32_t HOST_CONTROL_RESULT = 1u << 3;
inline constexpr std::uint32_t MONITOR_LIST = 1u << 4;
inline constexpr std::uint32_t CURSOR_POSITION = 1u << 5;
inline constexpr std::uint32_t CLIPBOARD_TEXT = 1u << 6;
inline constexpr std::uint32_t CLIPBOARD_FILES = 1u << 7;
inline constexpr std::uint32_t AUDIO_DATA = 1u << 8;
inline constexpr std::uint32_t ENCODER_INFO = 1u << 9;
inline constexpr std::uint32_t CLIPBOARD_IMAGE = 1u << 10;
inline constexpr std::uint32_t HOST_LOCK_STATE = 1u << 11;
inline constexpr std::uint32_t CURSOR_IMAGE = 1u << 12;
}  // namespace host_flag

struct HostFrameHeader {
  static constexpr std::size_t kSize = 16;

  std::uint64_t pts_us = 0;
  std::uint32_t flags = 0;

  // Nothing when the frame is shorter than the header.
  static std::optional<HostFrameHeader> read(std::span<const std::uint8_t> frame);
  // Writes the 16 bytes (the unread tail as zeros) to the start of `out`.
  void write(std::span<std::uint8_t, kSize> out) const;

  bool operator==(const HostFrameHeader&) const = default;
};

}  // namespace kestrova::viewer_core
