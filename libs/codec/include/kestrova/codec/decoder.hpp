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

// The largest picture decoded: an 8K screen, or three 4K screens side by side. A host
// that announces more would have every frame cost hundreds of MiB.
inline constexpr std::int64_t kMaxPicturePixels = 7680 * 4320;

class Decoder {
 public:
  static Result<Decoder> open(DecoderFinder find = &avcodec_find_decoder,
                              std::int64_t max_pixels = kMaxPicturePixels);

  // The last picture the access unit completed, if any. Parameter sets alone give none.
  // A picture of more than max_pixels is refused (CodecError::PictureTooLarge, its size as
  // the context) before it is decoded.
  Result<std::optional<FramePtr>> decode_h264(std::span<const std::uint8_t> access_unit);

 private:
  Decoder(CodecContextPtr context, ParserPtr parser, PacketPtr packet, FramePtr received, std::int64_t max_pixels)
      : context_(std::move(context)),
        parser_(std::move(parser)),
        packet_(std::move(packet)),
        received_(std::move(received)),
        max_pixels_(max_pixels) {}

  CodecContextPtr context_;
  // Reads each access unit's picture size from its parameter sets before the decoder
  // sees it; the decoder itself drops an oversized picture without saying why.
  ParserPtr parser_;
  PacketPtr packet_;
  FramePtr received_;
  std::int64_t max_pixels_;
};

}  // namespace kestrova::codec
