/*
 * Draws a moving grey pattern from a formula and encodes it with libx264, so that tests can work
 * out what each decoded pixel should be. The formula depends only on relative position and picture
 * index, which lets a scaled picture be compared with it as well. A stream is opened once; each
 * next call then draws the picture for the current index, encodes it and moves the index on.
 */
#include "kestrova/codec/testing/h264_test_stream.hpp"

#include "kestrova/codec/codec_error.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrova::codec::testing {

// The result stays between about 32 and 223, since the factor runs from 0.125 to 0.875, so the
// pattern itself is not clipped. The wave moves left by 0.005 of the width per picture and repeats
// after 100 pictures.
double test_luma(double u, double v, int index) {
  const double shift = 0.01 * index;
  const double wave = std::sin(2 * std::numbers::pi * (2 * u + shift)) * std::cos(2 * std::numbers::pi * 2 * v);
  return 255.0 * (0.5 + 0.3 * wave + 0.15 * (u - 0.5));
}

namespace {

// Maps full range to limited range: 0 becomes 16 and 255 becomes 235. The input must already lie
// within 0 to 255.
std::uint8_t limited(double full) { return static_cast<std::uint8_t>(std::lround(16 + full * 219.0 / 255.0)); }
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

namespace {

// Twelve bits hold indices 0 to 4095; a higher index loses its upper bits, so 4096 reads back as
// 0.
constexpr int kStampBits = 12;

}  // namespace

// Samples the centre of each square, lowest bit leftmost. At width 1280 a square is 32 pixels, so
// bit 2 is read at (80, 16); index 5 has squares 0 and 2 white. Needs a format whose first plane
// holds one luma byte per pixel.
int read_index_stamp(const AVFrame& picture) {
  const int block = picture.width / 40;
  int index = 0;
  for (int bit = 0; bit < kStampBits; ++bit) {
    const int x = bit * block + block / 2;
    const int y = block / 2;
    // The threshold lies between black and white in limited range (16 and 235) and in full range
    // (0 and 255).
    if (picture.data[0][y * picture.linesize[0] + x] > 128) index |= 1 << bit;
  }
  return index;
}

// Returns null when the buffers cannot be allocated.
FramePtr make_test_picture(int width, int height, AVPixelFormat format, int index, bool grain, bool stamp_index) {
  FramePtr picture(av_frame_alloc());
  picture->format = format;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 32) < 0) return nullptr;
  // test_luma is a product of a column term and a row term plus a column ramp.
  const double shift = 0.01 * index;
  // Tables per column and per row replace a sine and a cosine for every pixel. Both sample at
  // pixel centres, as luma_psnr does; a different offset here would show up as error there.
  std::vector<double> column(width), ramp(width), row(height);
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    column[x] = std::sin(2 * std::numbers::pi * (2 * u + shift));
    ramp[x] = 255.0 * (0.5 + 0.15 * (u - 0.5));
  }
  for (int y = 0; y < height; ++y) row[y] = 255.0 * 0.3 * std::cos(2 * std::numbers::pi * 2 * ((y + 0.5) / height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double luma = ramp[x] + column[x] * row[y];
      if (grain) {
        // A fixed grain that drifts one pixel per picture: motion an encoder can follow.
        std::uint32_t h = static_cast<std::uint32_t>(x + index) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
        h ^= h >> 13;
        luma += static_cast<double>(h % 13) - 6.0;
      }
      // Below a width of 40 the first test fails for every row, so the division by width / 40 is
      // not reached with zero.
      if (stamp_index && y < width / 40 && x < kStampBits * (width / 40)) {
        luma = (index >> (x / (width / 40))) & 1 ? 255.0 : 0.0;
      }
      if (format == AV_PIX_FMT_BGRA) {
        // Grey: R = G = B = luma, so the scaler's luma is the same value.
        std::uint8_t* p = picture->data[0] + y * picture->linesize[0] + 4 * x;
        p[0] = p[1] = p[2] = clamp_byte(luma);
        p[3] = 255;
      } else {
        picture->data[0][y * picture->linesize[0] + x] = limited(std::clamp(luma, 0.0, 255.0));
      }
    }
  }
  if (format != AV_PIX_FMT_BGRA) {
    // Chroma rounds up for odd sizes: 641 luma columns need 321. Other planar formats are filled
    // at full size, so they must have full-size chroma planes.
    const int cw = format == AV_PIX_FMT_YUV420P ? (width + 1) / 2 : width;
    const int ch = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
    for (int plane = 1; plane <= 2; ++plane) {
      for (int y = 0; y < ch; ++y) {
        // 128 is neutral chroma, which keeps the picture grey.
        for (int x = 0; x < cw; ++x) picture->data[plane][y * picture->linesize[plane] + x] = 128;
      }
    }
  }
  return picture;
}

Result<H264TestStream> H264TestStream::open(H264TestStreamOptions options) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return Error("libx264 encoder not present in this ffmpeg build");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = options.width;
  encoder->height = options.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, 60};
  encoder->gop_size = options.keyframe_interval;
  // No B-frames, one thread and zerolatency keep x264 from holding pictures back; next relies on a
  // packet after each picture.
  encoder->max_b_frames = 0;
  encoder->thread_count = 1;
  if (options.separate_parameter_sets) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  av_opt_set(encoder->priv_data, "crf", "20", 0);
  // Keyframes only where asked: a scene cut would move them.
  av_opt_set(encoder->priv_data, "x264-params", "scenecut=0", 0);
  if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0) {
    return ffmpeg_error(rc).context("open libx264");
  }
  FramePtr picture(av_frame_alloc());
  return H264TestStream(options, std::move(encoder), std::move(picture));
}

std::vector<std::uint8_t> H264TestStream::parameter_sets() const {
  return {encoder_->extradata, encoder_->extradata + encoder_->extradata_size};
}

Result<AccessUnit> H264TestStream::next() {
  // A new picture each time, because the encoder may still hold a reference to the buffers of the
  // last one.
  picture_ = make_test_picture(options_.width, options_.height, AV_PIX_FMT_YUV420P, index_, options_.grain, options_.stamp_index);
  picture_->pts = index_++;
  if (const int rc = avcodec_send_frame(encoder_.get(), picture_.get()); rc < 0) return ffmpeg_error(rc);
  PacketPtr packet(av_packet_alloc());
  if (const int rc = avcodec_receive_packet(encoder_.get(), packet.get()); rc < 0) {
    return ffmpeg_error(rc).context("libx264 gave no access unit");
  }
  return AccessUnit{{packet->data, packet->data + packet->size}, (packet->flags & AV_PKT_FLAG_KEY) != 0};
}

}  // namespace kestrova::codec::testing
