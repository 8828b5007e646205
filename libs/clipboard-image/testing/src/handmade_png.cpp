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
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

Bytes make_png(const PngSpec& s) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_u32(ihdr, s.width);
  put_u32(ihdr, s.height);
  ihdr.insert(ihdr.end(), {s.depth, s.colour, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  if (!s.plte.empty()) put_chunk(out, "PLTE", s.plte);
  if (!s.trns.empty()) put_chunk(out, "tRNS", s.trns);
  if (s.rows) {
    Bytes raw;
    for (const auto& row : *s.rows) {
      raw.push_back(0);  // filter: none
      raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(len);
    if (compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
      throw std::runtime_error("zlib compress failed");
    }
    z.resize(std::min<std::size_t>(len, s.cut_idat_to));
    put_chunk(out, "IDAT", z);
  } else {
    put_chunk(out, "IDAT", {0x78, 0x01, 0x00});
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace kestrova::clipboard_image::testing
