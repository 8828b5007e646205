#pragma once
// PNG to and from 8-bit RGBA, rows top to bottom without gaps, 4 bytes per pixel.
//
//   auto img = decode_png(bytes);                // palette, grey < 8 bits and 16-bit
//   if (img) use(img->rgba, img->width, img->height);
//   auto png = encode_png(w, h, rgba);          // colour type 6, depth 8, no extra chunks
//
// decode_png holds at most kDecodeLimitBytes at once: the RGBA pixels, decoded straight
// into their final layout, and the reader's own blocks. A picture that cannot fit, or
// that is greyscale, is refused from its header before any pixel buffer exists.

#include "kestrova/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::clipboard_image {

inline constexpr std::size_t kDecodeLimitBytes = 64u * 1024 * 1024;

struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
};

// Errors: "png read_info" (header, or over the limit), "png next_frame" (pixel data),
// "unsupported PNG color type after expand: {Grayscale|GrayscaleAlpha}",
// "dimensions overflow", "decoded byte length ...".
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Errors: "rgba dimensions overflow", "rgba length {} != width*height*4 ({}x{}*4={})",
// "refusing to encode a zero-dimension image ({}x{})", "png write_header",
// "png write_image_data", "png finish".
Result<std::vector<std::uint8_t>> encode_png(std::size_t width, std::size_t height,
                                             std::span<const std::uint8_t> rgba);

}  // namespace kestrova::clipboard_image
