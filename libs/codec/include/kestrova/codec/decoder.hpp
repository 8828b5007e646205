#pragma once
// FFmpeg's software H.264 decoder, one access unit at a time, in stream order.
//
//   KR_TRY(auto decoder, Decoder::open());
//   KR_TRY(auto frame, decoder.decode_h264(chunk));   // nullopt: no picture yet
//
// The frames it returns are copies the caller owns; they outlive the decoder.

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrova::codec {

// Finds a decoder by id; avcodec_find_decoder unless a test wants a build without H.264.
using DecoderFinder = const AVCodec* (*)(AVCodecID);

class Decoder {
 public:
  static Result<Decoder> open(DecoderFinder find = &avcodec_find_decoder);

  // The last picture the access unit completed, if any. Parameter sets alone give none.
  Result<std::optional<FramePtr>> decode_h264(std::span<const std::uint8_t> access_unit);

 private:
  Decoder(CodecContextPtr context, PacketPtr packet, FramePtr received)
      : context_(std::move(context)), packet_(std::move(packet)), received_(std::move(received)) {}

  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr received_;
};

}  // namespace kestrova::codec
