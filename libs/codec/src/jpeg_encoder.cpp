/*
 * Scales a decoded frame to fit the caller's limits and compresses it to one JPEG. The scaler and
 * the MJPEG encoder are kept between calls and rebuilt when the source format, source size or
 * target size changes. Each encode call then runs scale, send and receive in that order, and
 * numbers its frame from a counter that a rebuild sets back to zero.
 */
#include "kestrova/codec/jpeg_encoder.hpp"

#include "kestrova/codec/codec_error.hpp"

namespace kestrova::codec {

namespace {

Error codec_failure(CodecError e, Error cause) { return std::move(cause).context(std::string(display(e))); }

}  // namespace

Result<void> JpegEncoder::rebuild(const CacheKey& key, std::uint32_t q) {
  // sws_getContext aborts the process on a pixel format it has no description for (a
  // frame without one, for instance) instead of failing; refuse such a frame here.
  const auto format = static_cast<AVPixelFormat>(key.pixel_format);
  if (format == AV_PIX_FMT_NONE || !sws_isSupportedInput(format) || key.source.width == 0 || key.source.height == 0) {
    // With no scaler the next encode call has to rebuild, even if its key equals the one stored
    // before this failure.
    scaler_.reset();
    return codec_failure(CodecError::ScalerBuildFailed, ffmpeg_error(AVERROR_INVALIDDATA));
  }
  scaler_.reset(sws_getContext(static_cast<int>(key.source.width), static_cast<int>(key.source.height),
                               static_cast<AVPixelFormat>(key.pixel_format), static_cast<int>(key.target.width),
                               static_cast<int>(key.target.height), AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr,
                               nullptr, nullptr));
  if (!scaler_) return codec_failure(CodecError::ScalerBuildFailed, ffmpeg_error(AVERROR_INVALIDDATA));

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return Error(CodecError::MjpegEncoderMissing);
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) return Error(CodecError::EncoderContextFailed);
  encoder->width = static_cast<int>(key.target.width);
  encoder->height = static_cast<int>(key.target.height);
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = AVRational{1, 30};
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = static_cast<int>(q) * FF_QP2LAMBDA;
  if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0) {
    return codec_failure(CodecError::EncoderOpenFailed, ffmpeg_error(rc));
  }
  encoder_ = std::move(encoder);
  key_ = key;
  // Timestamps start over with the new encoder, so its first frame has pts 0.
  frame_counter_ = 0;
  return {};
}

Result<std::vector<std::uint8_t>> JpegEncoder::encode(const AVFrame& frame, std::uint32_t max_width,
                                                      std::uint32_t max_height, std::uint32_t q) {
  const PictureSize source{static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
  const CacheKey key{frame.format, source, fit_size(source, {max_width, max_height})};
  // q is not part of the key: a call that changes only q keeps the encoder, and the new value
  // travels on the frame below.
  if (!encoder_ || !scaler_ || key_ != key) KR_CHECK(rebuild(key, q));

  FramePtr scaled(av_frame_alloc());
  if (!scaled) return ffmpeg_error(AVERROR(ENOMEM));
  scaled->format = AV_PIX_FMT_YUVJ420P;
  scaled->width = static_cast<int>(key.target.width);
  scaled->height = static_cast<int>(key.target.height);
  // The target frame has a format and a size but no buffers yet; sws_scale_frame allocates them.
  if (const int rc = sws_scale_frame(scaler_.get(), scaled.get(), &frame); rc < 0) return ffmpeg_error(rc);

  scaled->pts = static_cast<std::int64_t>(frame_counter_++);
  // FFmpeg expects quality in lambda units, so q is multiplied by FF_QP2LAMBDA (118): q = 7
  // becomes 826.
  scaled->quality = static_cast<int>(q) * FF_QP2LAMBDA;
  if (const int rc = avcodec_send_frame(encoder_.get(), scaled.get()); rc < 0) return ffmpeg_error(rc);
  PacketPtr packet(av_packet_alloc());
  if (!packet) return ffmpeg_error(AVERROR(ENOMEM));
  // The packet is expected right after its frame, so even a request for more input counts as a
  // failure here.
  if (avcodec_receive_packet(encoder_.get(), packet.get()) < 0 || packet->size <= 0) {
    return Error(CodecError::NoPacket);
  }
  return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace kestrova::codec
