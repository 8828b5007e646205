#pragma once
// H.264 for the demo host: libx264 through libavcodec, tuned for low delay, one access
// unit per picture, with a keyframe on request.

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <vector>

namespace kestrova::test_host {

struct EncodedPicture {
  std::vector<std::uint8_t> bytes;  // Annex B, parameter sets in front of keyframes
  bool keyframe = false;
};

class DemoEncoder {
 public:
  static Result<DemoEncoder> open(int width, int height, int fps);

  Result<EncodedPicture> encode(AVFrame* picture, bool keyframe);

 private:
  explicit DemoEncoder(codec::CodecContextPtr encoder) : encoder_(std::move(encoder)) {}
  codec::CodecContextPtr encoder_;
};

}  // namespace kestrova::test_host
