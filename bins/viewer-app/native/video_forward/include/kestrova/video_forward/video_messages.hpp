#pragma once
// The two messages video takes to the page.

#include "kestrova/viewer_core/video_chunk.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::video_forward {

// {"data_b64": standard padded base64, "keyframe": bool, "pts_us": uint}, in that order.
nlohmann::json on_video_message(const viewer_core::VideoChunk& chunk);

// The frame server's binary message: the H.264 bytes decoded since the last message as
// a 32-bit little-endian count (saturating), then one JPEG image.
std::vector<std::uint8_t> frame_message(std::uint64_t wire_bytes, std::span<const std::uint8_t> jpeg);

}  // namespace kestrova::video_forward
