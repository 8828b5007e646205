/*
 * Checks decode_png and encode_png against exact bytes, error messages and a heap budget. make_png
 * builds the decoder's pictures from a spec, so the expected pixels can be worked out by hand. The
 * encoder's output is checked by its header bytes, its chunk types and a decode back to the same
 * pixels. HeapPeak measures only because the replaced operator new is linked into this binary.
 */
#include "kestrova/clipboard_image/png_codec.hpp"

#include "kestrova/clipboard_image/testing/handmade_png.hpp"
#include "heap_peak.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::clipboard_image {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::HeapPeak;
using testing::make_png;
using testing::PngSpec;

// A case with error set expects a failure and leaves rgba unused; one without it expects a decode
// to exactly rgba, with the size taken from the spec.
struct DecodeCase {
  const char* name;
  PngSpec png;
  Bytes rgba{};                     // expected pixels when it decodes
  const char* error = nullptr;      // expected outermost message when it fails
  const char* cause = nullptr;      // a text the innermost cause contains
};

TEST(DecodePng, Table) {
  // In the 2-bit palette case the byte 0b00010000 holds index 0, then index 1, from the high bits
  // down. tRNS has one entry, so index 0 gets alpha 0x80 and index 1 stays opaque. For the limit
  // cases, 4096 * 4096 * 4 is exactly 64 MiB, and one more row adds 16384 bytes.
  const DecodeCase cases[] = {
      {.name = "rgba 8-bit keeps every byte",
       .png = {.width = 2, .colour = 6, .rows = std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 7, 8}}},
       .rgba = {1, 2, 3, 4, 5, 6, 7, 8}},
      {.name = "rgb gains an opaque alpha",
       .png = {.width = 2, .colour = 2, .rows = std::vector<Bytes>{{1, 2, 3, 4, 5, 6}}},
       .rgba = {1, 2, 3, 255, 4, 5, 6, 255}},
      {.name = "16-bit rgba keeps the high bytes",
       .png = {.depth = 16, .colour = 6, .rows = std::vector<Bytes>{{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}}},
       .rgba = {0x12, 0x56, 0x9a, 0xde}},
      {.name = "16-bit rgb keeps the high bytes and gains alpha",
       .png = {.depth = 16, .colour = 2, .rows = std::vector<Bytes>{{0xff, 0x01, 0x80, 0xff, 0x00, 0xff}}},
       .rgba = {0xff, 0x80, 0x00, 0xff}},
      {.name = "palette becomes rgb with opaque alpha",
       .png = {.width = 3, .depth = 8, .colour = 3, .plte = {10, 20, 30, 40, 50, 60},
               .rows = std::vector<Bytes>{{1, 0, 1}}},
       .rgba = {40, 50, 60, 255, 10, 20, 30, 255, 40, 50, 60, 255}},
      {.name = "2-bit palette with tRNS becomes rgba",
       .png = {.width = 2, .depth = 2, .colour = 3, .plte = {10, 20, 30, 40, 50, 60}, .trns = {0x80},
               .rows = std::vector<Bytes>{{0b0001'0000}}},
       .rgba = {10, 20, 30, 0x80, 40, 50, 60, 255}},
      {.name = "rgb colour key becomes transparent",
       .png = {.width = 2, .colour = 2, .trns = {0, 1, 0, 2, 0, 3}, .rows = std::vector<Bytes>{{1, 2, 3, 4, 5, 6}}},
       .rgba = {1, 2, 3, 0, 4, 5, 6, 255}},
      {.name = "greyscale is refused after expand",
       .png = {.colour = 0, .rows = std::vector<Bytes>{{7}}},
       .error = "unsupported PNG color type after expand: Grayscale"},
      {.name = "1-bit greyscale is still greyscale",
       .png = {.depth = 1, .colour = 0, .rows = std::vector<Bytes>{{0x80}}},
       .error = "unsupported PNG color type after expand: Grayscale"},
      {.name = "greyscale with alpha is refused",
       .png = {.colour = 4, .rows = std::vector<Bytes>{{7, 9}}},
       .error = "unsupported PNG color type after expand: GrayscaleAlpha"},
      {.name = "a header claiming 100000x100000 is refused before any pixel buffer",
       .png = {.width = 100000, .height = 100000, .rows = std::nullopt},
       .error = "png read_info", .cause = "decode limit"},
      {.name = "4096x4097 rgba is one row over 64 MiB",
       .png = {.width = 4096, .height = 4097, .rows = std::nullopt},
       .error = "png read_info", .cause = "decode limit"},
      {.name = "4096x4096 rgba fills the limit with pixels alone, leaving nothing for the reader",
       .png = {.width = 4096, .height = 4096, .rows = std::nullopt},
       .error = "png read_info", .cause = "decode limit"},
      {.name = "truncated pixel data fails in the frame",
       .png = {.width = 64, .height = 64, .colour = 6,
               .rows = std::vector<Bytes>(64, Bytes(256, 0x5a)), .cut_idat_to = 10},
       .error = "png next_frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_png(make_png(c.png));
    if (c.error) {
      // ASSERT ends the whole test here, because the lines below read an error that a successful
      // result does not have.
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error().message(), c.error) << img.error().chain();
      if (c.cause) {
        // The outermost message names only the step that failed; the root cause shows that it was
        // the limit and not, say, a damaged header.
        EXPECT_NE(img.error().root_cause().find(c.cause), std::string::npos) << img.error().chain();
      }
      continue;
    }
    ASSERT_TRUE(img) << img.error().chain();
    EXPECT_EQ(img->width, c.png.width);
    EXPECT_EQ(img->height, c.png.height);
    EXPECT_EQ(img->rgba, c.rgba);
  }
}

// A picture of 9x9 gives every Adam7 pass some pixels; each row's bytes count up.
std::vector<Bytes> counting_rows(std::size_t width, std::size_t height, std::size_t bytes_per_pixel) {
  // The counter runs on across rows and wraps after 255. At 9 pixels of 3 bytes the first row is 0
  // to 26 and the second starts at 27, so a misplaced row or pixel shows up in a comparison.
  std::vector<Bytes> rows(height, Bytes(width * bytes_per_pixel));
  std::uint8_t v = 0;
  for (auto& row : rows)
    for (auto& b : row) b = v++;
  return rows;
}

TEST(DecodePng, InterlacedPicturesDecodeLikePlainOnes) {
  struct Case {
    const char* name;
    std::uint8_t depth, colour;
    std::size_t bytes_per_pixel;
  };
  // bytes_per_pixel has to agree with depth and colour, since make_png copies interlaced pixels by
  // the size it derives from those two: 16-bit RGB is 3 samples of 2 bytes, so 6.
  const Case cases[] = {{"rgb", 8, 2, 3}, {"rgba", 8, 6, 4}, {"16-bit rgb", 16, 2, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec spec{.width = 9, .height = 9, .depth = c.depth, .colour = c.colour,
                 .rows = counting_rows(9, 9, c.bytes_per_pixel)};
    auto plain = decode_png(make_png(spec));
    // Only the flag changes; the rows stay in picture order and make_png spreads them over the
    // passes. The plain decode therefore serves as the expected result.
    spec.interlaced = true;
    auto interlaced = decode_png(make_png(spec));
    ASSERT_TRUE(plain) << plain.error().chain();
    ASSERT_TRUE(interlaced) << interlaced.error().chain();
    EXPECT_EQ(interlaced->rgba, plain->rgba);
  }
}

// What a decode holds at its peak: one RGBA buffer and the reader's small working set,
// never a second copy of the pixels, and nothing for a picture it refuses.
TEST(DecodePng, HeapAtPeakIsOneRgbaBufferAtMost) {
  // Allowance for everything but the pixels. It is far below the smallest picture decoded here,
  // 600 * 600 * 4 = 1440000 bytes, so a second pixel buffer cannot hide in it.
  constexpr std::size_t kReaderBytes = 256 * 1024;
  struct Case {
    const char* name;
    PngSpec png;
    const char* error = nullptr;
  };
  // 4729 * 4729 is 22363441 pixels: 67090323 bytes as RGB, just under the 67108864 of 64 MiB, but
  // 89453764 as RGBA. The case fails if the limit is applied to the file's own format instead of
  // the decoded one. The greyscale cases expect the colour type to be reported even at a size of
  // 8192x8192.
  const Case cases[] = {
      {.name = "rgb", .png = {.width = 1000, .height = 1000, .colour = 2, .rows = counting_rows(1000, 1000, 3)}},
      {.name = "interlaced rgb",
       .png = {.width = 1000, .height = 1000, .colour = 2, .rows = counting_rows(1000, 1000, 3), .interlaced = true}},
      {.name = "16-bit rgba",
       .png = {.width = 600, .height = 600, .depth = 16, .colour = 6, .rows = counting_rows(600, 600, 8)}},
      {.name = "palette",
       .png = {.width = 1000, .height = 1000, .colour = 3, .plte = {1, 2, 3},
               .rows = std::vector<Bytes>(1000, Bytes(1000, 0))}},
      // About 65 KB of zeros: its RGB fits 64 MiB, its RGBA does not.
      {.name = "4729x4729 rgb", .png = {.width = 4729, .height = 4729, .colour = 2, .rows = std::nullopt},
       .error = "png read_info"},
      {.name = "8192x8192 greyscale", .png = {.width = 8192, .height = 8192, .colour = 0, .rows = std::nullopt},
       .error = "unsupported PNG color type after expand: Grayscale"},
      {.name = "8192x8192 greyscale with tRNS",
       .png = {.width = 8192, .height = 8192, .colour = 0, .trns = {0, 0}, .rows = std::nullopt},
       .error = "unsupported PNG color type after expand: GrayscaleAlpha"},
      {.name = "8192x8192 16-bit greyscale with alpha",
       .png = {.width = 8192, .height = 8192, .depth = 16, .colour = 4, .rows = std::nullopt},
       .error = "unsupported PNG color type after expand: GrayscaleAlpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before HeapPeak, so the file's own bytes belong to the baseline and not to the
    // measured peak.
    const Bytes png = make_png(c.png);
    // A refused picture gets no pixel budget, so its decode must stay within kReaderBytes alone.
    // The size_t operand makes the product 64 bits wide where size_t is.
    const std::size_t rgba_bytes = c.error ? 0 : std::size_t{c.png.width} * c.png.height * 4;
    std::size_t peak = 0;
    {
      HeapPeak heap;
      auto img = decode_png(png);
      // Read before the assertions, whose messages may allocate and would raise the peak.
      peak = heap.bytes();
      if (c.error) {
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message(), c.error) << img.error().chain();
      } else {
        ASSERT_TRUE(img) << img.error().chain();
        EXPECT_EQ(img->rgba.size(), rgba_bytes);
      }
    }
    // For 1000x1000 the bound is 4000000 + 262144 bytes. Holding the 3000000 bytes of RGB beside
    // the RGBA buffer would break it.
    EXPECT_LE(peak, rgba_bytes + kReaderBytes);
  }
}

TEST(DecodePng, BytesThatAreNoPngFailInTheHeader) {
  // No bytes at all, bytes that do not match the signature, and a correct signature with no chunk
  // after it.
  const Bytes inputs[] = {{}, {1, 2, 3}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}};
  for (const auto& in : inputs) {
    auto img = decode_png(in);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "png read_info");
  }
}

TEST(EncodePng, RefusesBadShapes) {
  struct Case {
    std::size_t w, h, len;
    const char* error;
  };
  // The 0x7 case has length 0, which equals 0 * 7 * 4, so it passes the length check and reaches
  // the zero-dimension one. Lengths 15 and 17 lie on either side of the right 16. 2^32 squared
  // would wrap to 0 in 64 bits, while 2^31 squared is 2^62, which fits but is one pixel over the
  // encoder's limit.
  const Case cases[] = {
      {0, 0, 0, "refusing to encode a zero-dimension image (0x0)"},
      {0, 7, 0, "refusing to encode a zero-dimension image (0x7)"},
      {2, 2, 15, "rgba length 15 != width*height*4 (2x2*4=16)"},
      {2, 2, 17, "rgba length 17 != width*height*4 (2x2*4=16)"},
      {std::size_t{1} << 32, std::size_t{1} << 32, 4, "rgba dimensions overflow"},
      {std::size_t{1} << 31, std::size_t{1} << 31, 4, "rgba dimensions overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Bytes rgba(c.len, 0);
    auto png = encode_png(c.w, c.h, rgba);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().message(), c.error);
  }
}

// Lists the four-letter chunk types in file order by walking the length fields. It checks neither
// the signature nor the CRCs, so it suits only well-formed output.
std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  // Chunks start after the 8-byte signature. An empty chunk still takes 12 bytes for length, type
  // and CRC, so fewer than that left over means the end.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // IHDR at 8 has 13 data bytes, so the next chunk is at 8 + 12 + 13 = 33.
    at += 12 + len;
  }
  return types;
}

TEST(EncodePng, WritesRgba8WithOnlyHeaderDataAndEndAndReadsBack) {
  Bytes rgba;
  // 37 is odd, so the 60 values are all different modulo 256: 6 * 37 gives 222 and 7 * 37 wraps to
  // 3. Swapped channels or rows, or a changed alpha, would therefore be noticed.
  for (int i = 0; i < 3 * 5 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 37));
  auto png = encode_png(3, 5, rgba);
  ASSERT_TRUE(png) << png.error().chain();
  const Bytes& p = *png;
  // Signature and IHDR together take 33 bytes, which makes the fixed offsets below valid to read.
  // IHDR's data starts at 16 with width and height, so the depth is at 24.
  ASSERT_GE(p.size(), 33u);
  EXPECT_EQ(p[24], 8) << "bit depth";
  EXPECT_EQ(p[25], 6) << "colour type RGBA";
  // Compression method and filter method, for which PNG defines only 0.
  EXPECT_EQ(p[26], 0);
  EXPECT_EQ(p[27], 0);
  EXPECT_EQ(p[28], 0) << "not interlaced";
  // An extra chunk such as gAMA or tIME would fail here.
  for (const auto& t : chunk_types(p)) EXPECT_TRUE(t == "IHDR" || t == "IDAT" || t == "IEND") << t;
  EXPECT_EQ(chunk_types(p).back(), "IEND");

  auto back = decode_png(p);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 5u);
  EXPECT_EQ(back->rgba, rgba) << "alpha included";
}

}  // namespace
}  // namespace kestrova::clipboard_image
