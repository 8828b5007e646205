// What decoding a message costs in memory beyond its text, counted by replacing the
// global allocation functions in this test program.
#include "kestrova/proto/json.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const std::size_t now = g_live += malloc_usable_size(p);
  for (std::size_t peak = g_peak; now > peak && !g_peak.compare_exchange_weak(peak, now);) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace kestrova::proto {
namespace {

// The most memory held at once while `decode` runs, beyond what was held before.
template <class F>
std::size_t peak_while(F&& decode) {
  const std::size_t before = g_live;
  g_peak = before;
  decode();
  return g_peak - before;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KR_SANITIZED 1
#endif

// The sanitizer makes reading a character a hundred times slower: there the messages are
// only as large as the limits need.
#ifdef KR_SANITIZED
constexpr std::size_t kHugeImage = kMaxCursorImageBytes + 1;
constexpr std::size_t kJunkNumbers = 1'000'000;
constexpr std::size_t kJunkMessageBytes = 3'000'000;
#else
constexpr std::size_t kHugeImage = 16 * 1024 * 1024;
constexpr std::size_t kJunkNumbers = 6'500'000;
constexpr std::size_t kJunkMessageBytes = 22'000'000;
#endif

std::string numbers(std::size_t count) {
  std::string s = "[";
  s.reserve(count * 4 + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ',';
    const unsigned n = i % 256;
    if (n >= 100) s += static_cast<char>('0' + n / 100);
    if (n >= 10) s += static_cast<char>('0' + n / 10 % 10);
    s += static_cast<char>('0' + n % 10);
  }
  return s + "]";
}

TEST(DecodeMemory, AHugeCursorImageIsRefusedUnread) {
  const std::string text = R"({"png":)" + numbers(kHugeImage) + R"(,"hotspot_x":1,"hotspot_y":2})";
  Result<CursorImage> got = Error("not run");
  const std::size_t peak = peak_while([&] { got = from_json<CursorImage>(text); });
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().mentions("invalid length " + std::to_string(kHugeImage) + ", expected at most 1048576 elements"))
      << got.error().message();
  EXPECT_LT(peak, 64u * 1024) << "bytes held while refusing a " << text.size() << "-byte message";
}

TEST(DecodeMemory, ACursorImageCostsItsBytesOnly) {
  const std::string text = R"({"png":)" + numbers(kMaxCursorImageBytes) + R"(,"hotspot_x":1,"hotspot_y":2})";
  Result<CursorImage> got = Error("not run");
  const std::size_t peak = peak_while([&] { got = from_json<CursorImage>(text); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->png.size(), kMaxCursorImageBytes);
  // The image itself, rounded up by the allocator, and little else.
  EXPECT_LT(peak, kMaxCursorImageBytes + 64 * 1024);
}

// A 22 MB answer (3 MB under the sanitizer) whose unknown key holds millions of numbers reads as well as without it,
// and the key's value is never built.
TEST(DecodeMemory, AnUnknownKeyIsSkippedWithoutBuildingIt) {
  FileStreamServer answer(FileStreamServer::Response{
      .resp = {.request_id = 7, .result = FileOpResult::GetHomeDir{.path = "/home/u"}}});
  std::string text = to_json(answer);
  ASSERT_EQ(text.back(), '}');
  text.pop_back();
  text += R"(,"junk":{"a":)" + numbers(kJunkNumbers) + R"(,"b":[{"c":"\u00e9\n"}]}})";
  ASSERT_GT(text.size(), kJunkMessageBytes);
  Result<FileStreamServer> got = Error("not run");
  const std::size_t peak = peak_while([&] { got = from_json<FileStreamServer>(text); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(*got == answer);
  EXPECT_LT(peak, 64u * 1024) << "bytes held while reading a " << text.size() << "-byte message";
}

}  // namespace
}  // namespace kestrova::proto
