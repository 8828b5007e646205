/*
 * Checks pictures by measurement: decode_jpeg turns JPEG bytes into a frame with a decoder made
 * for that one call, and luma_psnr scores a frame's first plane against the formula the test
 * pictures are drawn from.
 */
#include "kestrova/codec/testing/picture_check.hpp"

#include "kestrova/codec/codec_error.hpp"
#include "kestrova/codec/testing/h264_test_stream.hpp"

#include <cmath>

namespace kestrova::codec::testing {

Result<FramePtr> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return Error("no mjpeg decoder");
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (const int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0) return ffmpeg_error(rc);
  PacketPtr packet(av_packet_alloc());
  if (const int rc = av_new_packet(packet.get(), static_cast<int>(jpeg.size())); rc < 0) return ffmpeg_error(rc);
  std::copy(jpeg.begin(), jpeg.end(), packet->data);
  if (const int rc = avcodec_send_packet(context.get(), packet.get()); rc < 0) return ffmpeg_error(rc);
  FramePtr frame(av_frame_alloc());
  if (const int rc = avcodec_receive_frame(context.get(), frame.get()); rc < 0) return ffmpeg_error(rc);
  return frame;
}

double luma_psnr(const AVFrame& picture, int index) {
  const auto format = static_cast<AVPixelFormat>(picture.format);
  // A plain YUV format also counts as full range when the frame is tagged so.
  const bool full_range = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                          format == AV_PIX_FMT_YUVJ444P || picture.color_range == AVCOL_RANGE_JPEG;
  double squared = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      double expected = test_luma((x + 0.5) / picture.width, (y + 0.5) / picture.height, index);
      // The same mapping the pattern is drawn with, but unrounded, so rounding to bytes counts as
      // a small error.
      if (!full_range) expected = 16 + expected * 219.0 / 255.0;
      const double d = picture.data[0][y * picture.linesize[0] + x] - expected;
      squared += d * d;
    }
  }
  const double mse = squared / (static_cast<double>(picture.width) * picture.height);
  // An exact match would divide by zero, so it scores 99. A root mean square error of 8 gives
  // about 30.1 dB, and one of 10 about 28.1 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kestrova::codec::testing
