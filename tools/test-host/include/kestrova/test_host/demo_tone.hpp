#pragma once
// The demo host's sound: a quiet 440 Hz tone as Opus (48 kHz stereo, 20 ms packets)
// through libavcodec's libopus encoder.

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <vector>

namespace kestrova::test_host {

class DemoTone {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kPacketSamples = 960;  // 20 ms

  // Fails when this libavcodec has no libopus encoder.
  static Result<DemoTone> open();

  // The next 20 ms as one Opus packet; pts_us of the packet's first sample.
  Result<std::vector<std::uint8_t>> next();
  std::uint64_t next_pts_us() const { return static_cast<std::uint64_t>(samples_) * 1'000'000 / kRate; }

 private:
  DemoTone(codec::CodecContextPtr encoder, codec::FramePtr frame)
      : encoder_(std::move(encoder)), frame_(std::move(frame)) {}
  codec::CodecContextPtr encoder_;
  codec::FramePtr frame_;
  std::int64_t samples_ = 0;
};

}  // namespace kestrova::test_host
