#pragma once

#include "kestrova/e2e_crypto/byte_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kestrova::viewer_core {

// A decrypted frame's bytes; the video payload moves on without another copy.
using FrameBytes = e2e_crypto::ByteBuffer;

// One encoded video frame: the host frame after its header. The chunk keeps the whole
// decrypted frame and only points past the header, so a frame of megabytes is neither
// copied nor shifted on its way to the sink.
class VideoChunk {
 public:
  VideoChunk() = default;
  // The payload is `frame` from `payload_offset` on (an offset past the end leaves it empty).
  VideoChunk(FrameBytes frame, std::size_t payload_offset, std::uint64_t pts, bool key)
      : pts_us(pts), keyframe(key), frame_(std::move(frame)),
        offset_(std::min(payload_offset, frame_.size())) {}
  // A chunk whose bytes are all payload.
  VideoChunk(FrameBytes payload, std::uint64_t pts, bool key) : VideoChunk(std::move(payload), 0, pts, key) {}

  // The encoded frame.
  std::span<const std::uint8_t> data() const { return std::span<const std::uint8_t>(frame_).subspan(offset_); }

  std::uint64_t pts_us = 0;
  bool keyframe = false;

  // Equal when they carry the same payload, whatever header bytes came before it.
  friend bool operator==(const VideoChunk& a, const VideoChunk& b) {
    return a.pts_us == b.pts_us && a.keyframe == b.keyframe && std::ranges::equal(a.data(), b.data());
  }

 private:
  FrameBytes frame_;
  std::size_t offset_ = 0;
};

}  // namespace kestrova::viewer_core
