#include "kestrova/codec/decoder.hpp"

#include "kestrova/codec/codec_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kestrova::codec {

namespace {

// A copy with buffers of its own, so the decoder may reuse its pool at once.
Result<FramePtr> copy_frame(const AVFrame& source) {
  FramePtr copy(av_frame_alloc());
  if (!copy) return ffmpeg_error(AVERROR(ENOMEM));
  copy->format = source.format;
  copy->width = source.width;
  copy->height = source.height;
  if (const int rc = av_frame_get_buffer(copy.get(), 32); rc < 0) return ffmpeg_error(rc);
  if (const int rc = av_frame_copy(copy.get(), &source); rc < 0) return ffmpeg_error(rc);
  if (const int rc = av_frame_copy_props(copy.get(), &source); rc < 0) return ffmpeg_error(rc);
  return copy;
}

// Whether an Annex-B access unit holds a coded slice (NAL types 1 to 5). FFmpeg's decoder
// takes parameter sets alone but reports "no frame" as invalid data; that is no error here.
bool has_slice(std::span<const std::uint8_t> au) {
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      const int type = au[i + 3] & 0x1F;
      if (type >= 1 && type <= 5) return true;
      i += 2;
    }
  }
  return false;
}

}  // namespace

Result<Decoder> Decoder::open(DecoderFinder find, std::int64_t max_pixels) {
  const AVCodec* codec = find(AV_CODEC_ID_H264);
  if (!codec) return Error(CodecError::DecoderNotFound);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return ffmpeg_error(AVERROR(ENOMEM)).context(std::string(display(CodecError::DecoderOpenFailed)));
  context->max_pixels = max_pixels;
  if (const int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0) {
    return ffmpeg_error(rc).context(std::string(display(CodecError::DecoderOpenFailed)));
  }
  ParserPtr parser(av_parser_init(AV_CODEC_ID_H264));
  PacketPtr packet(av_packet_alloc());
  FramePtr received(av_frame_alloc());
  if (!parser || !packet || !received) {
    return ffmpeg_error(AVERROR(ENOMEM)).context(std::string(display(CodecError::DecoderOpenFailed)));
  }
  // Every chunk is one whole access unit.
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  return Decoder(std::move(context), std::move(parser), std::move(packet), std::move(received), max_pixels);
}

Result<std::optional<FramePtr>> Decoder::decode_h264(std::span<const std::uint8_t> access_unit) {
  // An empty packet is FFmpeg's end-of-stream signal, after which every later packet
  // fails; an empty chunk is just nothing to decode.
  if (access_unit.empty()) return std::optional<FramePtr>();

  std::uint8_t* unit = nullptr;
  int unit_size = 0;
  av_parser_parse2(parser_.get(), context_.get(), &unit, &unit_size, access_unit.data(),
                   static_cast<int>(access_unit.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (const std::int64_t pixels = std::int64_t{parser_->width} * parser_->height; pixels > max_pixels_) {
    return Error(fmt::format("{}x{} is more than {} pixels", parser_->width, parser_->height, max_pixels_))
        .context(std::string(display(CodecError::PictureTooLarge)));
  }

  if (const int rc = av_new_packet(packet_.get(), static_cast<int>(access_unit.size())); rc < 0) {
    return ffmpeg_error(rc);
  }
  std::memcpy(packet_->data, access_unit.data(), access_unit.size());
  const int sent = avcodec_send_packet(context_.get(), packet_.get());
  av_packet_unref(packet_.get());
  if (sent < 0) {
    if (sent == AVERROR_INVALIDDATA && !has_slice(access_unit)) return std::optional<FramePtr>();
    return ffmpeg_error(sent);
  }

  std::optional<FramePtr> last;
  while (avcodec_receive_frame(context_.get(), received_.get()) >= 0) {
    auto copy = copy_frame(*received_);
    av_frame_unref(received_.get());
    if (!copy) return copy.error();
    last = std::move(*copy);
  }
  return last;
}

}  // namespace kestrova::codec
