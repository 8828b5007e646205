#pragma once

#include "kestrova/e2e_crypto/byte_buffer.hpp"

#include <cstdint>

namespace kestrova::viewer_core {

// A decrypted frame's bytes; the video payload moves on without another copy.
using FrameBytes = e2e_crypto::ByteBuffer;

// One encoded video frame: the host frame after its header.
struct VideoChunk {
  FrameBytes data;
  std::uint64_t pts_us = 0;
  bool keyframe = false;

  bool operator==(const VideoChunk&) const = default;
};

}  // namespace kestrova::viewer_core
