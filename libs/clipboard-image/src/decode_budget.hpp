#pragma once
// The bytes one decode may hold at once, shared by the pixel buffer and every block the
// PNG reader and its inflater allocate. libpng reaches it through its memory callbacks:
//
//   DecodeBudget budget(kDecodeLimitBytes);
//   png_create_read_struct_2(..., &budget, DecodeBudget::png_malloc, DecodeBudget::png_free);

#include <png.h>

#include <cstddef>

namespace kestrova::clipboard_image::detail {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::size_t limit) : limit_(limit) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // False, taking nothing, when `n` more bytes would pass the limit.
  bool claim(std::size_t n);
  void release(std::size_t n) { in_use_ -= n; }
  std::size_t in_use() const { return in_use_; }
  std::size_t left() const { return limit_ - in_use_; }

  // libpng's allocator pair; a refusal makes the reader fail with "Out of memory".
  static png_voidp png_malloc(png_structp png, png_alloc_size_t n);
  static void png_free(png_structp png, png_voidp block);

 private:
  const std::size_t limit_;
  std::size_t in_use_ = 0;
};

}  // namespace kestrova::clipboard_image::detail
