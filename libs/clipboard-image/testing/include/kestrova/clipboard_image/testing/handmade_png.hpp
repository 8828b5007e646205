#pragma once
// PNG files built byte by byte, so a test shows exactly what the file holds: odd colour
// types, a palette, transparency, a cut or missing image stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::clipboard_image::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t depth = 8;
  std::uint8_t colour = 6;
  Bytes plte{};
  Bytes trns{};
  // Unfiltered scanlines without their filter bytes; nullopt writes an IDAT of a few
  // bytes only, a file that claims far more pixels than it carries.
  std::optional<std::vector<Bytes>> rows = std::vector<Bytes>{};
  std::size_t cut_idat_to = SIZE_MAX;
  // Adam7: the rows above are still the whole picture; only 8-bit and 16-bit samples.
  bool interlaced = false;
};

Bytes make_png(const PngSpec& spec);

}  // namespace kestrova::clipboard_image::testing
