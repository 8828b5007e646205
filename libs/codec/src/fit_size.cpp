/*
 * Shrinks a picture to fit a largest size with its proportions kept, and never enlarges one. Only
 * scaled sides are made even.
 */
#include "kestrova/codec/fit_size.hpp"

#include <algorithm>

namespace kestrova::codec {

namespace {

// Rounds down to an even number, at least 2: 768 scaled by 1280/1366 is 719.6, so 719, then 718.
std::uint32_t scaled_side(double scale, std::uint32_t side) {
  auto v = static_cast<std::uint32_t>(scale * side);
  v &= ~std::uint32_t{1};
  return std::max<std::uint32_t>(v, 2);
}

}  // namespace

PictureSize fit_size(PictureSize picture, PictureSize largest) {
  if (picture.width <= largest.width && picture.height <= largest.height) return picture;
  const double scale = std::min(static_cast<double>(largest.width) / picture.width,
                                static_cast<double>(largest.height) / picture.height);
  return {scaled_side(scale, picture.width), scaled_side(scale, picture.height)};
}

}  // namespace kestrova::codec
