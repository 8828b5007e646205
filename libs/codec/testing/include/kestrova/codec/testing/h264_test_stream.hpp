#pragma once
// H.264 made on the spot with libx264 through libavcodec, from a moving synthetic picture
// whose every pixel is known (test_luma), so decoded and re-encoded pictures can be checked.
//
//   KR_TRY(auto stream, H264TestStream::open({.width = 1920, .height = 1080}));
//   auto headers = stream.parameter_sets();   // only with separate_parameter_sets
//   KR_TRY(auto au, stream.next());           // {bytes, keyframe}

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <vector>

namespace kestrova::codec::testing {

struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};

struct H264TestStreamOptions {
  int width = 1920;
  int height = 1080;
  int keyframe_interval = 30;
  // SPS/PPS once in parameter_sets() instead of in front of every keyframe.
  bool separate_parameter_sets = false;
  // Adds fine moving grain, for a bit rate like real screen content (benchmarks).
  bool grain = false;
  // Writes each picture's index into it (see read_index_stamp), for latency measurements.
  bool stamp_index = false;
};

class H264TestStream {
 public:
  static Result<H264TestStream> open(H264TestStreamOptions options);

  std::vector<std::uint8_t> parameter_sets() const;
  // Encodes the next picture; x264 is set up so that each picture gives one access unit.
  Result<AccessUnit> next();

  int width() const { return options_.width; }
  int height() const { return options_.height; }
  int frames_made() const { return index_; }

 private:
  H264TestStream(H264TestStreamOptions options, CodecContextPtr encoder, FramePtr picture)
      : options_(options), encoder_(std::move(encoder)), picture_(std::move(picture)) {}

  H264TestStreamOptions options_;
  CodecContextPtr encoder_;
  FramePtr picture_;
  int index_ = 0;
};

// Full-range luma (0..255) of picture `index` at relative position (u, v) in [0, 1).
double test_luma(double u, double v, int index);

// A picture of the synthetic pattern in `format` (YUV420P, YUV444P or BGRA).
FramePtr make_test_picture(int width, int height, AVPixelFormat format, int index, bool grain = false,
                           bool stamp_index = false);

// The index a stamped picture carries: 12 black or white squares along its top edge, each
// 1/40 of the width, large enough to survive H.264, scaling and JPEG.
int read_index_stamp(const AVFrame& picture);

}  // namespace kestrova::codec::testing
