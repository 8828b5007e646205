/*
 * Serialises a PngSpec into PNG bytes: the signature, then IHDR, optional PLTE and tRNS, one IDAT
 * and IEND. make_png has scanlines lay out the raw rows, in seven passes when interlaced,
 * compresses them with zlib and frames each part through put_chunk. Field values are written
 * unchecked, so a spec can describe a file that a decoder refuses.
 */
#include "kestrova/clipboard_image/testing/handmade_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kestrova::clipboard_image::testing {

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, hence the separate body.
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

std::size_t bytes_per_pixel(const PngSpec& s) {
  // Colour types 2, 4 and 6 have 3, 2 and 4 samples, and others count as one. 16-bit RGB gives 3 *
  // 16 / 8 = 6, while a single 2-bit sample rounds down to 0.
  const std::size_t channels = s.colour == 2 ? 3 : s.colour == 4 ? 2 : s.colour == 6 ? 4 : 1;
  return channels * s.depth / 8;
}

// The scanlines as the image stream carries them, each after its filter byte (none).
Bytes scanlines(const PngSpec& s, const std::vector<Bytes>& rows) {
  Bytes raw;
  if (!s.interlaced) {
    for (const auto& row : rows) {
      raw.push_back(0);
      raw.insert(raw.end(), row.begin(), row.end());
    }
    return raw;
  }
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const std::size_t bpp = bytes_per_pixel(s);
  for (const Pass& p : kAdam7) {
    if (p.x0 >= s.width) continue;  // an empty pass has no scanlines at all
    // Rows are indexed without a check, so there must be height of them, each width * bpp bytes
    // long. For a 9x9 picture the first pass takes x = 0 and 8 from rows 0 and 8.
    for (std::uint32_t y = p.y0; y < s.height; y += p.dy) {
      raw.push_back(0);
      for (std::uint32_t x = p.x0; x < s.width; x += p.dx) {
        const auto from = rows[y].begin() + static_cast<std::ptrdiff_t>(x * bpp);
        raw.insert(raw.end(), from, from + static_cast<std::ptrdiff_t>(bpp));
      }
    }
  }
  return raw;
}

}  // namespace

Bytes make_png(const PngSpec& s) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_u32(ihdr, s.width);
  put_u32(ihdr, s.height);
  ihdr.insert(ihdr.end(), {s.depth, s.colour, 0, 0, static_cast<std::uint8_t>(s.interlaced ? 1 : 0)});
  put_chunk(out, "IHDR", ihdr);
  if (!s.plte.empty()) put_chunk(out, "PLTE", s.plte);
  if (!s.trns.empty()) put_chunk(out, "tRNS", s.trns);
  if (s.rows) {
    const Bytes raw = scanlines(s, *s.rows);
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(len);
    if (compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
      throw std::runtime_error("zlib compress failed");
    }
    // compress has set len to the real size. The cut comes before put_chunk, so the chunk's length
    // and CRC still match and only the zlib stream ends early.
    z.resize(std::min<std::size_t>(len, s.cut_idat_to));
    put_chunk(out, "IDAT", z);
  } else {
    put_chunk(out, "IDAT", {0x78, 0x01, 0x00});
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace kestrova::clipboard_image::testing
