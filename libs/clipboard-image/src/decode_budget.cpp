/*
 * Counts the bytes held by one decode against a fixed limit. png_malloc claims a block's size plus
 * a header before allocating and stores the sum in that header, so png_free knows how much to
 * release.
 */
#include "decode_budget.hpp"

#include <new>

namespace kestrova::clipboard_image::detail {

namespace {

// Each block starts with its size, so a free gives back what its allocation claimed.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

bool DecodeBudget::claim(std::size_t n) {
  if (n > left()) return false;
  in_use_ += n;
  return true;
}

png_voidp DecodeBudget::png_malloc(png_structp png, png_alloc_size_t n) {
  auto* budget = static_cast<DecodeBudget*>(png_get_mem_ptr(png));
  // Checking n alone first keeps n + kHeader from wrapping around, as n is then no larger than the
  // limit.
  if (n > budget->left() || !budget->claim(n + kHeader)) return nullptr;
  void* block = ::operator new(n + kHeader, std::nothrow);
  if (!block) {
    budget->release(n + kHeader);
    return nullptr;
  }
  *static_cast<std::size_t*>(block) = n + kHeader;
  return static_cast<char*>(block) + kHeader;
}

void DecodeBudget::png_free(png_structp png, png_voidp p) {
  if (!p) return;
  auto* budget = static_cast<DecodeBudget*>(png_get_mem_ptr(png));
  void* block = static_cast<char*>(p) - kHeader;
  budget->release(*static_cast<std::size_t*>(block));
  ::operator delete(block);
}

}  // namespace kestrova::clipboard_image::detail
