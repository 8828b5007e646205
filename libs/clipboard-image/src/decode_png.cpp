#include "kestrova/clipboard_image/png_codec.hpp"

#include "decode_budget.hpp"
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
  // Declared first: the reader's own blocks go back to it when the reader is destroyed.
  detail::DecodeBudget budget{kDecodeLimitBytes};
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source;
  detail::PngErrorText error;
  // Everything read_png produces lives here, outside the frame that setjmp returns to.
  std::string refusal;
  std::vector<std::uint8_t> rgba;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

enum class Stage { Header, Refused, Pixels, Done };

// What the file's colour type becomes once expanded; only the RGB family ends as RGBA.
std::optional<std::string_view> unsupported_colour(int file_type, bool has_trns) {
  if (file_type == PNG_COLOR_TYPE_GRAY) return has_trns ? "GrayscaleAlpha" : "Grayscale";
  if (file_type == PNG_COLOR_TYPE_GRAY_ALPHA) return "GrayscaleAlpha";
  return std::nullopt;
}

// Returns the stage that failed, or Done. The header alone decides whether the picture is
// decoded, before the pixel buffer exists; that buffer, width x height x 4 in its final
// layout, is the only one beside the reader's own blocks, all counted in one budget.
Stage read_png(Reader& r) {
  volatile Stage stage = Stage::Header;
  if (setjmp(png_jmpbuf(r.png))) return stage;

  png_set_read_fn(r.png, &r.source, read_from_source);
  png_read_info(r.png, r.info);
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  const bool has_trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  if (auto name = unsupported_colour(png_get_color_type(r.png, r.info), has_trns)) {
    r.refusal = fmt::format("unsupported PNG color type after expand: {}", *name);
    return Stage::Refused;
  }
  // libpng caps each side at a million pixels, so this cannot overflow 64 bits.
  const std::uint64_t rgba_bytes = std::uint64_t{r.width} * r.height * 4;
  if (rgba_bytes > r.budget.left() || !r.budget.claim(rgba_bytes)) {
    r.refusal = fmt::format("image of {}x{} needs more than the {}-byte decode limit", r.width, r.height,
                            kDecodeLimitBytes);
    return Stage::Header;
  }

  stage = Stage::Pixels;
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const std::size_t stride = std::size_t{r.width} * 4;
  if (png_get_color_type(r.png, r.info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_rowbytes(r.png, r.info) != stride)
    png_error(r.png, "the reader's output is not 8-bit RGBA");
  r.rgba.resize(rgba_bytes);
  // Row by row, so no table of row pointers is needed; each pass fills in its pixels.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < r.height; ++y) png_read_row(r.png, r.rgba.data() + y * stride, nullptr);
  }
  return Stage::Done;
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  Reader r;
  r.source.bytes = png;
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r.error, detail::on_png_error, detail::on_png_warning,
                                   &r.budget, detail::DecodeBudget::png_malloc, detail::DecodeBudget::png_free);
  if (!r.png) return Error("cannot create the PNG reader").context("png read_info");
  r.info = png_create_info_struct(r.png);
  if (!r.info) return Error("cannot create the PNG reader").context("png read_info");

  switch (read_png(r)) {
    case Stage::Header:
      return Error(r.refusal.empty() ? std::string(r.error.text) : r.refusal).context("png read_info");
    case Stage::Refused:
      return Error(r.refusal);
    case Stage::Pixels:
      return Error(r.error.text).context("png next_frame");
    case Stage::Done:
      break;
  }

  const std::uint64_t w = r.width;
  const std::uint64_t h = r.height;
  if (w * h >= (std::uint64_t{1} << 62)) return Error("dimensions overflow");
  if (r.rgba.size() != w * h * 4) {
    return Error(fmt::format("decoded byte length {} != width*height*4 ({}x{}*4={})", r.rgba.size(), w, h,
                             w * h * 4));
  }
  return RgbaImage{.rgba = std::move(r.rgba), .width = w, .height = h};
}

}  // namespace kestrova::clipboard_image
