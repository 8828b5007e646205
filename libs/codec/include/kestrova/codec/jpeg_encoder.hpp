#pragma once
// Re-encodes decoded pictures as JPEG, scaled down to fit a largest size.
//
//   JpegEncoder jpeg;
//   KR_TRY(auto bytes, jpeg.encode(*frame, 1280, 720, 7));
//
// The scaler and the MJPEG encoder are built on the first picture and rebuilt whenever
// the picture's size, its pixel format or the target size changes.

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/codec/fit_size.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::codec {

namespace test {
class JpegEncoderPeer;
}

class JpegEncoder {
 public:
  // q is the fixed quantiser scale (2 best .. 31 worst).
  Result<std::vector<std::uint8_t>> encode(const AVFrame& frame, std::uint32_t max_width, std::uint32_t max_height,
                                           std::uint32_t q);

 private:
  friend class test::JpegEncoderPeer;

  // The scaler refuses nothing: fed a frame of another pixel format it reads out of
  // bounds, so the format is part of what it is built for.
  struct CacheKey {
    int pixel_format = -1;
    PictureSize source;
    PictureSize target;
    bool operator==(const CacheKey&) const = default;
  };

  Result<void> rebuild(const CacheKey& key, std::uint32_t q);

  ScalerPtr scaler_;
  CodecContextPtr encoder_;
  std::optional<CacheKey> key_;
  std::uint64_t frame_counter_ = 0;
};

}  // namespace kestrova::codec
