/*
 * Counts the bytes requested through the global operator new and delete and keeps the highest
 * total. Allocations and frees update live, allocations raise peak, and a HeapPeak sets peak back
 * to the current total when built. Both counters are process-wide, so other threads' memory counts
 * too, and a second HeapPeak resets the mark of the first.
 */
#include "heap_peak.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// The header is as wide as the strictest fundamental alignment, so the pointer behind it stays as
// well aligned as malloc's. live counts n without the header.
void* counted_alloc(std::size_t n) noexcept {
  void* block = std::malloc(n + kHeader);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = n;
  const std::size_t now = live.fetch_add(n) + n;
  // A failed exchange reloads seen, so the loop ends once this thread has stored now or another
  // has stored at least as much.
  for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

void* counted_or_throw(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every plain form is replaced, so no block crosses between this heap and the default one.
void* operator new(std::size_t n) { return counted_or_throw(n); }
void* operator new[](std::size_t n) { return counted_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace kestrova::clipboard_image::testing {

HeapPeak::HeapPeak() : baseline_(live.load()) { peak.store(baseline_); }

std::size_t HeapPeak::bytes() const {
  const std::size_t top = peak.load();
  // A HeapPeak built later can lower peak below this baseline; the comparison keeps the unsigned
  // subtraction from wrapping.
  return top > baseline_ ? top - baseline_ : 0;
}

}  // namespace kestrova::clipboard_image::testing
