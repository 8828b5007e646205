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

std::string numbers(std::size_t count) {
  std::string s = "[";
  s.reserve(count * 4 + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ',';
    s += std::to_string(i % 256);
  }
  return s + "]";
}

TEST(DecodeMemory, AHugeCursorImageIsRefusedUnread) {
  const std::string text = R"({"png":)" + numbers(16 * 1024 * 1024) + R"(,"hotspot_x":1,"hotspot_y":2})";
  Result<CursorImage> got = Error("not run");
  const std::size_t peak = peak_while([&] { got = from_json<CursorImage>(text); });
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().mentions("invalid length 16777216, expected at most 1048576 elements"))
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

// A 22 MB answer whose unknown key holds millions of numbers reads as well as without it,
// and the key's value is never built.
TEST(DecodeMemory, AnUnknownKeyIsSkippedWithoutBuildingIt) {
  FileStreamServer answer(FileStreamServer::Response{
      .resp = {.request_id = 7, .result = FileOpResult::GetHomeDir{.path = "/home/u"}}});
  std::string text = to_json(answer);
  ASSERT_EQ(text.back(), '}');
  text.pop_back();
  text += R"(,"junk":{"a":)" + numbers(6'500'000) + R"(,"b":[{"c":"\u00e9\n"}]}})";
  ASSERT_GT(text.size(), 22'000'000u);
  Result<FileStreamServer> got = Error("not run");
  const std::size_t peak = peak_while([&] { got = from_json<FileStreamServer>(text); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(*got == answer);
  EXPECT_LT(peak, 64u * 1024) << "bytes held while reading a " << text.size() << "-byte message";
}

}  // namespace
}  // namespace kestrova::proto
