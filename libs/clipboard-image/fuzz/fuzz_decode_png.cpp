// Any bytes: decode_png answers pixels of the promised size or an error, within its limit.
#include "kestrova/clipboard_image/png_codec.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto img = kestrova::clipboard_image::decode_png({data, size});
  if (img) {
    if (img->rgba.size() != img->width * img->height * 4) std::abort();
    if (img->rgba.size() > kestrova::clipboard_image::kDecodeLimitBytes) std::abort();
  }
  return 0;
}
