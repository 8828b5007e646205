#pragma once

#include <cstdint>
#include <vector>

namespace kestrova::viewer_core {

// One encoded video frame: the host frame after its header.
struct VideoChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t pts_us = 0;
  bool keyframe = false;

  bool operator==(const VideoChunk&) const = default;
};

}  // namespace kestrova::viewer_core
