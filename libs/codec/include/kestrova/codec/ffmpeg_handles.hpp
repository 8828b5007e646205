/*
 * Gives each FFmpeg handle type a stateless deleter and a unique_ptr alias, so ownership moves
 * with the pointer and the handle is released on every return path. The FFmpeg headers are C and
 * need extern "C" to link from C++.
 */
#pragma once
// One owner per FFmpeg handle: each unique_ptr frees its handle with FFmpeg's own call.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace kestrova::codec {

// avcodec_free_context takes a pointer to the pointer and nulls it; here that is the by-value
// parameter, which is discarded.
struct CodecContextDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// av_parser_close takes the handle itself, not its address.
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct ScalerDeleter {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

}  // namespace kestrova::codec
