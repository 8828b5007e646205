/*
 * Pins the exact bytes of the two messages built for the page: the JSON text of a chunk, and the
 * binary frame made of a 4-byte count followed by the JPEG.
 */
#include "kestrova/video_forward/video_messages.hpp"

#include "kestrova/shell/responder.hpp"

#include <gtest/gtest.h>

namespace kestrova::video_forward {
namespace {

// As the engine hands a chunk on: still behind the host frame's 16-byte header, which
// must not reach the page.
viewer_core::VideoChunk chunk(std::initializer_list<std::uint8_t> bytes, bool keyframe, std::uint64_t pts) {
  viewer_core::FrameBytes frame(16, 0xEE);
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  return {std::move(frame), 16, pts, keyframe};
}

TEST(VideoMessages, OnVideoIsCompactJsonInPageOrder) {
  struct Row {
    viewer_core::VideoChunk chunk;
    const char* text;
  };
  // The rows cover base64 padding of one and two characters, the + and / of the standard alphabet,
  // and the largest 64-bit pts, which must be written as an integer because a double would round
  // it.
  const Row rows[] = {
      {chunk({0x00, 0x01, 0x02}, true, 5), R"({"data_b64":"AAEC","keyframe":true,"pts_us":5})"},
      {chunk({}, false, 0), R"({"data_b64":"","keyframe":false,"pts_us":0})"},
      {chunk({0xFF}, false, 18446744073709551615u), R"({"data_b64":"/w==","keyframe":false,"pts_us":18446744073709551615})"},
      {chunk({0xFB, 0xFF}, false, 1), R"({"data_b64":"+/8=","keyframe":false,"pts_us":1})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shell::to_json_text(on_video_message(row.chunk)), row.text);
  }
}

TEST(VideoMessages, FrameMessageCountsLittleEndianAndSaturates) {
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(frame_message(0x01020304, jpeg), (Bytes{0x04, 0x03, 0x02, 0x01, 0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(frame_message(4294967295u, {}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // 4294967296 is one past the 32-bit range; cut to 32 bits it would read as 0, so the count stays
  // at the maximum.
  EXPECT_EQ(frame_message(4294967296u, {}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace kestrova::video_forward
