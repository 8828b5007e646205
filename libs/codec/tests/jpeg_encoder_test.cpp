/*
 * Encodes known pictures to JPEG, decodes them again and checks size and likeness. Some cases
 * start from H.264 passed through the decoder, others from pictures drawn directly in a chosen
 * format. Rebuilds are observed through the encoder's private frame counter, which reads 1 after
 * the first frame that follows one.
 */
#include "kestrova/codec/jpeg_encoder.hpp"

#include "kestrova/codec/decoder.hpp"
#include "kestrova/codec/testing/h264_test_stream.hpp"
#include "kestrova/codec/testing/picture_check.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

namespace kestrova::codec {

namespace test {
// Reads private members, so its name and namespace have to match the friend declaration in
// JpegEncoder.
class JpegEncoderPeer {
 public:
  static std::uint64_t frame_counter(const JpegEncoder& e) { return e.frame_counter_; }
  static const SwsContext* scaler(const JpegEncoder& e) { return e.scaler_.get(); }
  static const AVCodecContext* encoder(const JpegEncoder& e) { return e.encoder_.get(); }
};
}  // namespace test

namespace {

using test::JpegEncoderPeer;
using testing::H264TestStream;

struct Encoded {
  int width = 0, height = 0;
  double psnr = 0;
};

// index must be the one the frame was drawn with, or the PSNR compares it with another picture. On
// failure the result is all zeros, so the caller's size checks fail too.
Encoded encode_and_check(JpegEncoder& jpeg, const AVFrame& frame, int index) {
  auto bytes = jpeg.encode(frame, 1280, 720, 7);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().chain();
    return {};
  }
  EXPECT_GE(bytes->size(), 4u);
  // FF D8 is the marker that opens every JPEG.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
  auto back = testing::decode_jpeg(*bytes);
  if (!back) {
    ADD_FAILURE() << back.error().chain();
    return {};
  }
  return {(*back)->width, (*back)->height, testing::luma_psnr(**back, index)};
}

TEST(JpegEncoder, DecodedH264FitsTheLargestSize) {
  struct Row {
    int width, height, out_width, out_height;
  };
  const Row rows[] = {{1920, 1080, 1280, 720}, {1366, 768, 1280, 718}, {1280, 720, 1280, 720}, {640, 480, 640, 480}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height);
    auto stream = H264TestStream::open({.width = row.width, .height = row.height});
    ASSERT_TRUE(stream) << stream.error().chain();
    auto decoder = Decoder::open();
    ASSERT_TRUE(decoder);
    auto au = stream->next();
    ASSERT_TRUE(au);
    auto frame = decoder->decode_h264(au->bytes);
    ASSERT_TRUE(frame && frame->has_value());
    JpegEncoder jpeg;
    // Index 0, because this is the stream's first picture.
    const auto got = encode_and_check(jpeg, ***frame, 0);
    EXPECT_EQ(got.width, row.out_width);
    EXPECT_EQ(got.height, row.out_height);
    EXPECT_GT(got.psnr, 28.0);
  }
}

TEST(JpegEncoder, OddSizeThatFitsIsKept) {
  // Both sides are odd but within 1280x720, so fit_size returns them unrounded. With YUV444P the
  // source has full-size chroma, and the odd size is halved only for the JPEG.
  auto picture = testing::make_test_picture(641, 481, AV_PIX_FMT_YUV444P, 0);
  JpegEncoder jpeg;
  const auto got = encode_and_check(jpeg, *picture, 0);
  EXPECT_EQ(got.width, 641);
  EXPECT_EQ(got.height, 481);
  EXPECT_GT(got.psnr, 28.0);
}

TEST(JpegEncoder, ASizeChangeRebuildsAndRestartsTheFrameCounter) {
  JpegEncoder jpeg;
  auto big = testing::make_test_picture(1920, 1080, AV_PIX_FMT_YUV420P, 0);
  encode_and_check(jpeg, *big, 0);
  encode_and_check(jpeg, *big, 0);
  EXPECT_EQ(JpegEncoderPeer::frame_counter(jpeg), 2u);
  // Valid only until the next rebuild, which frees this encoder; that is why its width is checked
  // before the smaller picture is encoded.
  const AVCodecContext* first_encoder = JpegEncoderPeer::encoder(jpeg);
  EXPECT_EQ(first_encoder->width, 1280);

  auto small = testing::make_test_picture(1366, 768, AV_PIX_FMT_YUV420P, 3);
  const auto got = encode_and_check(jpeg, *small, 3);
  EXPECT_EQ(got.width, 1280);
  EXPECT_EQ(got.height, 718);
  EXPECT_GT(got.psnr, 28.0);
  // The rebuild set the counter to 0 and this one frame raised it to 1; without a rebuild it would
  // be 3.
  EXPECT_EQ(JpegEncoderPeer::frame_counter(jpeg), 1u);
  EXPECT_EQ(JpegEncoderPeer::encoder(jpeg)->height, 718);
}

TEST(JpegEncoder, APixelFormatChangeAtTheSameSizeRebuildsTheScaler) {
  JpegEncoder jpeg;
  // YUV420P comes back at the end because only the latest key is remembered, so returning to an
  // earlier format is a rebuild as well.
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P};
  int index = 0;
  for (const auto format : formats) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    auto picture = testing::make_test_picture(1920, 1080, format, index);
    const auto got = encode_and_check(jpeg, *picture, index);
    EXPECT_EQ(got.width, 1280);
    EXPECT_EQ(got.height, 720);
    EXPECT_GT(got.psnr, 28.0);
    EXPECT_EQ(JpegEncoderPeer::frame_counter(jpeg), 1u) << "each change is a rebuild";
    ++index;
  }
}

TEST(JpegEncoder, FramesTheScalerCannotTakeAreErrorsNotCrashes) {
  struct Row {
    const char* name;
    int format, width, height;
  };
  // In the last row fit_size passes 0x0 through unchanged, since it is within the limit, and
  // rebuild refuses it for its zero width.
  const Row rows[] = {
      {"no pixel format", AV_PIX_FMT_NONE, 64, 64},
      {"a format past the last", AV_PIX_FMT_NB + 5, 64, 64},
      {"no pixels", AV_PIX_FMT_YUV420P, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The frames have no buffers, so the refusal has to come before any pixel is read.
    FramePtr frame(av_frame_alloc());
    frame->format = row.format;
    frame->width = row.width;
    frame->height = row.height;
    JpegEncoder jpeg;
    auto bytes = jpeg.encode(*frame, 1280, 720, 7);
    ASSERT_FALSE(bytes);
    // message() gives only the outermost context, without FFmpeg's cause.
    EXPECT_EQ(bytes.error().message(), "failed to build YUV->YUVJ420P sws context");
  }
}

}  // namespace
}  // namespace kestrova::codec
