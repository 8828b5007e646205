/*
 * Turns one raw picture into one H.264 access unit with libx264. open fixes the settings that keep
 * the encoder from holding pictures back, and encode relies on them: it sends one frame and
 * expects its packet at once.
 */
#include "kestrova/test_host/demo_encoder.hpp"

#include "kestrova/codec/codec_error.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <string>

namespace kestrova::test_host {

Result<DemoEncoder> DemoEncoder::open(int width, int height, int fps) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return Error("libx264 encoder not present in this ffmpeg build");
  codec::CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, fps};
  encoder->framerate = AVRational{fps, 1};
  // Keyframes every ten seconds, and whenever the viewer asks.
  encoder->gop_size = 10 * fps;
  // B-frames would need later pictures first, which would delay the packet.
  encoder->max_b_frames = 0;
  encoder->thread_count = 2;
  av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  av_opt_set(encoder->priv_data, "profile", "main", 0);
  av_opt_set(encoder->priv_data, "crf", "23", 0);
  av_opt_set(encoder->priv_data, "forced-idr", "1", 0);
  av_opt_set(encoder->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
  if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0) {
    return codec::ffmpeg_error(rc).context("open libx264");
  }
  return DemoEncoder(std::move(encoder));
}

Result<EncodedPicture> DemoEncoder::encode(AVFrame* picture, bool keyframe) {
  // Set on each call, because a reused frame would otherwise keep the last keyframe request.
  picture->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (const int rc = avcodec_send_frame(encoder_.get(), picture); rc < 0) {
    return codec::ffmpeg_error(rc).context("encode demo picture");
  }
  codec::PacketPtr packet(av_packet_alloc());
  // Having no packet ready counts as an error too, not as a reason to wait.
  if (const int rc = avcodec_receive_packet(encoder_.get(), packet.get()); rc < 0) {
    return codec::ffmpeg_error(rc).context("libx264 gave no access unit");
  }
  return EncodedPicture{{packet->data, packet->data + packet->size}, (packet->flags & AV_PKT_FLAG_KEY) != 0};
}

}  // namespace kestrova::test_host
