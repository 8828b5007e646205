/*
 * Makes a 440 Hz test tone as Opus packets with FFmpeg's libopus encoder. open prepares the
 * encoder and one reusable stereo frame, or returns an error where the FFmpeg build has no
 * libopus; next fills that frame, encodes it and hands back a packet, empty while the encoder has
 * none ready. The running sample count carries both the phase of the sine and the timestamps from
 * call to call.
 */
#include "kestrova/test_host/demo_tone.hpp"

#include "kestrova/codec/codec_error.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <numbers>

namespace kestrova::test_host {

Result<DemoTone> DemoTone::open() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libopus");
  if (!codec) return Error("libopus encoder not present in this ffmpeg build");
  codec::CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->sample_rate = kRate;
  encoder->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder->ch_layout, 2);
  encoder->bit_rate = 64000;
  encoder->frame_size = kPacketSamples;
  if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0) {
    return codec::ffmpeg_error(rc).context("open libopus");
  }
  codec::FramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = kRate;
  frame->nb_samples = kPacketSamples;
  // Format, layout and sample count have to be set before av_frame_get_buffer, which sizes the
  // buffer from them.
  av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
  if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) return codec::ffmpeg_error(rc);
  return DemoTone(std::move(encoder), std::move(frame));
}

Result<std::vector<std::uint8_t>> DemoTone::next() {
  // The encoder may still hold a reference to the samples of the previous call.
  av_frame_make_writable(frame_.get());
  auto* out = reinterpret_cast<std::int16_t*>(frame_->data[0]);
  for (int i = 0; i < kPacketSamples; ++i) {
    // Time runs on from the total sample count, so the wave joins up across packet borders.
    const double t = static_cast<double>(samples_ + i) / kRate;
    const auto v = static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * 440 * t));
    out[2 * i] = out[2 * i + 1] = v;
  }
  frame_->pts = samples_;
  // Moved on before encoding, so a failed call still uses up its stretch of time.
  samples_ += kPacketSamples;
  if (const int rc = avcodec_send_frame(encoder_.get(), frame_.get()); rc < 0) {
    return codec::ffmpeg_error(rc).context("encode tone");
  }
  codec::PacketPtr packet(av_packet_alloc());
  const int rc = avcodec_receive_packet(encoder_.get(), packet.get());
  // The encoder's look-ahead: the first call may give nothing yet.
  if (rc == AVERROR(EAGAIN)) return std::vector<std::uint8_t>{};
  if (rc < 0) return codec::ffmpeg_error(rc).context("libopus gave no packet");
  return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace kestrova::test_host
