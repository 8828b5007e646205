#pragma once
// What the PNG reader and writer share: libpng's error callbacks, which note the
// library's message and jump back to the setjmp of the step that failed.

#include <png.h>

#include <cstdio>
#include <string>

namespace kestrova::clipboard_image::detail {

struct PngErrorText {
  char text[256] = "unknown libpng error";
};

inline void on_png_error(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(out->text, sizeof out->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

inline void on_png_warning(png_structp, png_const_charp) {}

}  // namespace kestrova::clipboard_image::detail
