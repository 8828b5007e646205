/*
 * Runs the decoder on H.264 made in the test and compares the pictures with the known pattern. The
 * cases cover size changes within one decoder, the pixel cap, empty and damaged input, and a
 * missing codec; the last one covers the log routing. Most go through expect_pictures, which
 * advances the stream and the decoder together.
 */
#include "kestrova/codec/decoder.hpp"

#include "kestrova/codec/codec_error.hpp"
#include "kestrova/codec/ffmpeg_log.hpp"
#include "kestrova/codec/testing/h264_test_stream.hpp"
#include "kestrova/codec/testing/picture_check.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::codec {
namespace {

using testing::H264TestStream;

// Decodes `count` access units of `stream`, expecting one picture each of the stream's size.
void expect_pictures(Decoder& decoder, H264TestStream& stream, int count) {
  // The assertions end only this helper, not the test that called it.
  for (int i = 0; i < count; ++i) {
    auto au = stream.next();
    ASSERT_TRUE(au) << au.error().chain();
    auto frame = decoder.decode_h264(au->bytes);
    ASSERT_TRUE(frame) << frame.error().chain();
    ASSERT_TRUE(frame->has_value()) << "access unit " << i;
    // Unwraps the Result, the optional and the frame pointer in turn.
    const AVFrame& f = ***frame;
    EXPECT_EQ(f.width, stream.width());
    EXPECT_EQ(f.height, stream.height());
    // next has already moved the index on, so the picture just decoded is frames_made() - 1.
    EXPECT_GT(testing::luma_psnr(f, stream.frames_made() - 1), 30.0);
  }
}

TEST(Decoder, ParameterSetsAloneGiveNoPictureThenPicturesAtEachSize) {
  auto decoder = Decoder::open();
  ASSERT_TRUE(decoder) << decoder.error().chain();
  // One decoder takes all three streams, so each new set of parameter sets has to switch it to the
  // next size.
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1366, 768}, std::pair{640, 480}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    auto stream = H264TestStream::open({.width = w, .height = h, .separate_parameter_sets = true});
    ASSERT_TRUE(stream) << stream.error().chain();
    auto none = decoder->decode_h264(stream->parameter_sets());
    ASSERT_TRUE(none) << none.error().chain();
    EXPECT_FALSE(none->has_value());
    expect_pictures(*decoder, *stream, 3);
  }
}

// A picture above the cap is refused with its size, before FFmpeg allocates for it; one
// at the cap decodes.
TEST(Decoder, APictureAboveTheCapIsRefused) {
  struct Row {
    std::int64_t cap;
    bool decodes;
  };
  // 320x240 is 76800 pixels: a cap of 76800 lets it through, as only a larger count is refused,
  // and 76799 does not.
  for (const Row row : {Row{320 * 240, true}, Row{320 * 240 - 1, false}}) {
    SCOPED_TRACE(row.cap);
    auto decoder = Decoder::open(&avcodec_find_decoder, row.cap);
    ASSERT_TRUE(decoder) << decoder.error().chain();
    auto stream = H264TestStream::open({.width = 320, .height = 240});
    ASSERT_TRUE(stream);
    auto au = stream->next();
    ASSERT_TRUE(au);
    auto frame = decoder->decode_h264(au->bytes);
    if (row.decodes) {
      ASSERT_TRUE(frame) << frame.error().chain();
      EXPECT_TRUE(frame->has_value());
    } else {
      ASSERT_FALSE(frame);
      // The chain puts the added context first and the cause after it.
      EXPECT_EQ(frame.error().chain(), "the stream's picture is larger than the decoder accepts: 320x240 is more than " +
                                           std::to_string(row.cap) + " pixels");
    }
  }
  EXPECT_EQ(kMaxPicturePixels, 7680 * 4320);
}

TEST(Decoder, AnEmptyChunkIsNotTheEndOfTheStream) {
  auto decoder = Decoder::open();
  ASSERT_TRUE(decoder);
  auto stream = H264TestStream::open({.width = 320, .height = 240});
  ASSERT_TRUE(stream);
  expect_pictures(*decoder, *stream, 1);
  auto empty = decoder->decode_h264({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  // These two pictures continue the same stream and, with a keyframe interval of 30, are not
  // keyframes. They decode only if the empty chunk left the decoder's reference picture in place.
  expect_pictures(*decoder, *stream, 2);
}

TEST(Decoder, GarbageIsAnErrorOrNothingAndDecodingGoesOn) {
  auto decoder = Decoder::open();
  ASSERT_TRUE(decoder);
  auto stream = H264TestStream::open({.width = 320, .height = 240});
  ASSERT_TRUE(stream);
  expect_pictures(*decoder, *stream, 1);
  // A start code and then 0x65, whose low five bits are 5, a slice type. has_slice is therefore
  // true, and invalid data is reported as an error instead of being passed over as parameter sets.
  const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13};
  auto result = decoder->decode_h264(garbage);
  // FFmpeg may also accept the bytes without giving a picture; both outcomes pass, but a picture
  // does not.
  if (result) {
    EXPECT_FALSE(result->has_value());
  }
  // A fresh keyframe puts it right again.
  auto restart = H264TestStream::open({.width = 320, .height = 240});
  // The new stream puts its parameter sets in front of its first keyframe, so decoding needs
  // nothing from before the garbage.
  ASSERT_TRUE(restart);
  expect_pictures(*decoder, *restart, 2);
}

TEST(Decoder, InjectedFinderWithoutH264) {
  auto decoder = Decoder::open([](AVCodecID) -> const AVCodec* { return nullptr; });
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error().message(), "h264 decoder not found");
  EXPECT_TRUE(decoder.error().is(CodecError::DecoderNotFound));
}

TEST(Decoder, FfmpegLogGoesToTheRoutedSinkLineByLine) {
  std::mutex mutex;
  std::vector<std::string> lines;
  route_ffmpeg_log([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  // Has no newline, so it waits in the thread's pending text until the next call completes the
  // line.
  av_log(nullptr, AV_LOG_ERROR, "first %s", "part");
  av_log(nullptr, AV_LOG_ERROR, " and the rest\n");
  av_log(nullptr, AV_LOG_TRACE, "below FFmpeg's level\n");
  // The first sink refers to local variables, so it has to be replaced before they go out of
  // scope.
  route_ffmpeg_log([](std::string_view) {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "first part and the rest");
}

}  // namespace
}  // namespace kestrova::codec
