#pragma once
// The size a picture is encoded at so that it fits a largest width and height.

#include <cstdint>

namespace kestrova::codec {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// A picture that fits keeps its size, odd sides included. A larger one is scaled by the
// smaller of the two ratios, each side truncated, made even (rounding down) and at least 2:
// 1920x1080 -> 1280x720, 1366x768 -> 1280x718, 1281x1 -> 1280x2 (for 1280x720).
PictureSize fit_size(PictureSize picture, PictureSize largest);

}  // namespace kestrova::codec
