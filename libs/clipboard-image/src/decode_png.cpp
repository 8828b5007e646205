#include "kestrova/clipboard_image/png_codec.hpp"

#include "png_io.hpp"

#include <fmt/format.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace kestrova::clipboard_image {

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

void read_from_source(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->bytes.size() - src->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->bytes.data() + src->pos, n);
  src->pos += n;
}

// Owns the reader; libpng's longjmp lands in read_png, whose only locals are plain.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source;
  detail::PngErrorText error;
  // Everything read_png produces lives here, outside the frame that setjmp returns to.
  std::string limit_error;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int color_type = 0;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

enum class Stage { Header, Pixels, Done };

// Channels after expand and strip-16: palette and tRNS become RGB(A) or grey+alpha.
unsigned expanded_channels(int color_type, bool has_trns) {
  switch (color_type) {
    case PNG_COLOR_TYPE_PALETTE: return has_trns ? 4 : 3;
    case PNG_COLOR_TYPE_GRAY: return has_trns ? 2 : 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return has_trns ? 4 : 3;
    default: return 4;
  }
}

// The decoded size the header claims, or nothing when it passes 64 bits.
std::optional<std::uint64_t> claimed_bytes(std::uint64_t w, std::uint64_t h, unsigned channels) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (w != 0 && h > kMax / w) return std::nullopt;
  const std::uint64_t px = w * h;
  if (px > kMax / channels) return std::nullopt;
  return px * channels;
}

// Returns the stage that failed, or Done. Allocates nothing before the header has been
// checked against the limit.
Stage read_png(Reader& r) {
  volatile Stage stage = Stage::Header;
  if (setjmp(png_jmpbuf(r.png))) return stage;

  png_set_read_fn(r.png, &r.source, read_from_source);
  png_read_info(r.png, r.info);
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  const int file_type = png_get_color_type(r.png, r.info);
  const bool has_trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  const auto claimed = claimed_bytes(r.width, r.height, expanded_channels(file_type, has_trns));
  if (!claimed || *claimed > kDecodeLimitBytes) {
    r.limit_error = fmt::format("image of {}x{} needs more than the {}-byte decode limit", r.width,
                                r.height, kDecodeLimitBytes);
    return Stage::Header;
  }

  stage = Stage::Pixels;
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  r.color_type = png_get_color_type(r.png, r.info);
  const std::size_t row_bytes = png_get_rowbytes(r.png, r.info);
  r.pixels.resize(row_bytes * r.height);
  r.rows.resize(r.height);
  for (png_uint_32 y = 0; y < r.height; ++y) r.rows[y] = r.pixels.data() + y * row_bytes;
  png_read_image(r.png, r.rows.data());
  return Stage::Done;
}

std::string_view colour_type_name(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "Grayscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_PALETTE: return "Indexed";
    case PNG_COLOR_TYPE_RGB: return "Rgb";
    default: return "Rgba";
  }
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  Reader r;
  r.source.bytes = png;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.error, detail::on_png_error,
                                 detail::on_png_warning);
  if (!r.png) return Error("cannot create the PNG reader").context("png read_info");
  r.info = png_create_info_struct(r.png);
  if (!r.info) return Error("cannot create the PNG reader").context("png read_info");

  switch (read_png(r)) {
    case Stage::Header:
      return Error(r.limit_error.empty() ? std::string(r.error.text) : r.limit_error)
          .context("png read_info");
    case Stage::Pixels:
      return Error(r.error.text).context("png next_frame");
    case Stage::Done:
      break;
  }
  r.rows.clear();

  const std::uint64_t w = r.width;
  const std::uint64_t h = r.height;
  RgbaImage out;
  out.width = w;
  out.height = h;
  if (r.color_type == PNG_COLOR_TYPE_RGB) {
    out.rgba.resize(r.pixels.size() / 3 * 4);
    for (std::size_t i = 0, o = 0; i + 3 <= r.pixels.size(); i += 3, o += 4) {
      out.rgba[o] = r.pixels[i];
      out.rgba[o + 1] = r.pixels[i + 1];
      out.rgba[o + 2] = r.pixels[i + 2];
      out.rgba[o + 3] = 255;
    }
  } else if (r.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
    out.rgba = std::move(r.pixels);
  } else {
    return Error(fmt::format("unsupported PNG color type after expand: {}", colour_type_name(r.color_type)));
  }

  if (w * h >= (std::uint64_t{1} << 62)) return Error("dimensions overflow");
  if (out.rgba.size() != w * h * 4) {
    return Error(fmt::format("decoded byte length {} != width*height*4 ({}x{}*4={})", out.rgba.size(), w, h,
                             w * h * 4));
  }
  return out;
}

}  // namespace kestrova::clipboard_image
