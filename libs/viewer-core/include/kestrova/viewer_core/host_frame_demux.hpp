#pragma once
// Turns one decrypted host frame from the primary stream into exactly one of: a video
// chunk, a session event, the host's path-switch marker, or nothing. Pure: the caller
// logs the warning of a dropped frame.

#include "kestrova/viewer_core/video_chunk.hpp"
#include "kestrova/viewer_core/viewer_event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::viewer_core {

struct SwapMarkerFrame {
  bool operator==(const SwapMarkerFrame&) const = default;
};

// A frame that yields nothing. `warning` is empty when it is dropped without a log line.
struct DroppedFrame {
  std::string_view warning;
  std::optional<std::uint64_t> len;
  std::optional<std::string> error;
  bool operator==(const DroppedFrame&) const = default;
};

using DemuxedFrame = std::variant<VideoChunk, ViewerEvent, SwapMarkerFrame, DroppedFrame>;

DemuxedFrame demux_host_frame(FrameBytes frame);

// Checks UTF-8; on failure the text says what was wrong and where.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace kestrova::viewer_core
