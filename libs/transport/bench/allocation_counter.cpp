/*
 * Replaces the global operator new and delete, and on request OpenSSL's allocator, with
 * malloc-based versions that add to one shared atomic counter; frees are not counted.
 */
#include "allocation_counter.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

void* counting_malloc(std::size_t n, const char*, int) {
  // Relaxed order is enough: the counter is a plain tally and publishes no other data between
  // threads.
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void* counting_realloc(void* p, std::size_t n, const char*, int) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n);
}
void plain_free(void* p, const char*, int) { std::free(p); }

}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion here, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, which does the counting, so an array counts once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kestrova::bench {

std::uint64_t allocation_count() { return allocations.load(std::memory_order_relaxed); }

void count_openssl_allocations() {
  CRYPTO_set_mem_functions(counting_malloc, counting_realloc, plain_free);
}

}  // namespace kestrova::bench
