/*
 * Turns a tightly packed RGBA buffer into an in-memory PNG through libpng. encode_png checks the
 * dimensions against the buffer, fills a Writer with the libpng handles and row pointers, and
 * passes it to write_png, which runs the libpng calls and reports how far they got. The output
 * callback appends to Writer::out, while the error callback leaves its text in Writer::error
 * before the long jump.
 */
#include "kestrova/clipboard_image/png_codec.hpp"

#include "png_io.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <csetjmp>
#include <algorithm>
#include <limits>
#include <new>

namespace kestrova::clipboard_image {

namespace {

void write_to_buffer(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  // An exception must not unwind through libpng's C frames, so a failed allocation is turned into
  // a libpng error.
  try {
    out->insert(out->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory for the PNG output");
  }
}

void flush_nothing(png_structp) {}

// Lives in encode_png, outside the function that calls setjmp, so a long jump skips none of its
// destructors. libpng holds the addresses of error and out, so a Writer must stay where it was
// built.
struct Writer {
  png_structp png = nullptr;
  png_infop info = nullptr;
  detail::PngErrorText error;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows;
  ~Writer() { png_destroy_write_struct(&png, &info); }
};

enum class Stage { Header, ImageData, Finish, Done };

Stage write_png(Writer& w, png_uint_32 width, png_uint_32 height) {
  // Volatile, because a local changed after setjmp otherwise has an indeterminate value once
  // longjmp returns here.
  volatile Stage stage = Stage::Header;
  if (setjmp(png_jmpbuf(w.png))) return stage;

  png_set_write_fn(w.png, &w.out, write_to_buffer, flush_nothing);
  // Any size PNG allows; libpng's default cap of a million pixels a side is for readers.
  png_set_user_limits(w.png, 0x7fffffff, 0x7fffffff);
  // Fast settings: the image is encoded on every change of the clipboard, and screen
  // content compresses well with the left-neighbour filter alone.
  png_set_compression_level(w.png, Z_BEST_SPEED);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(w.png, w.info);
  stage = Stage::ImageData;
  png_write_image(w.png, w.rows.data());
  stage = Stage::Finish;
  png_write_end(w.png, nullptr);
  return Stage::Done;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::size_t width, std::size_t height,
                                             std::span<const std::uint8_t> rgba) {
  constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  // Dividing first detects a product past 64 bits before it is formed. The pixel limit then leaves
  // room for the factor 4, since 4 * (2^62 - 1) is 2^64 - 4.
  if ((w != 0 && h > std::numeric_limits<std::uint64_t>::max() / w) || w * h > kMaxPixels) {
    return Error("rgba dimensions overflow");
  }
  if (rgba.size() != w * h * 4) {
    return Error(fmt::format("rgba length {} != width*height*4 ({}x{}*4={})", rgba.size(), w, h, w * h * 4));
  }
  if (w == 0 || h == 0) {
    return Error(fmt::format("refusing to encode a zero-dimension image ({}x{})", w, h));
  }

  Writer wr;
  wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &wr.error, detail::on_png_error,
                                   detail::on_png_warning);
  if (!wr.png) return Error("cannot create the PNG writer").context("png write_header");
  wr.info = png_create_info_struct(wr.png);
  if (!wr.info) return Error("cannot create the PNG writer").context("png write_header");
  // PNG dimensions are 31-bit; libpng reports larger ones while writing the header.
  constexpr std::uint64_t kPngMax = 0x7fffffff;
  // Clamping to 2^31 keeps the narrowing cast from wrapping: a width of 2^32 + 1 would turn into
  // 1, whereas 2^31 is still too large and fails in the header stage, before the empty rows are
  // used.
  const auto png_w = static_cast<png_uint_32>(std::min(w, kPngMax + 1));
  const auto png_h = static_cast<png_uint_32>(std::min(h, kPngMax + 1));
  if (png_w <= kPngMax && png_h <= kPngMax) {
    wr.rows.resize(h);
    auto* base = const_cast<std::uint8_t*>(rgba.data());  // libpng's row type is not const
    for (std::uint64_t y = 0; y < h; ++y) wr.rows[y] = base + y * w * 4;
  }

  switch (write_png(wr, png_w, png_h)) {
    case Stage::Header: return Error(wr.error.text).context("png write_header");
    case Stage::ImageData: return Error(wr.error.text).context("png write_image_data");
    case Stage::Finish: return Error(wr.error.text).context("png finish");
    case Stage::Done: break;
  }
  return std::move(wr.out);
}

}  // namespace kestrova::clipboard_image
