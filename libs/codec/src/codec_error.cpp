/*
 * Turns codec failures into text: display gives the fixed wording for a CodecError, and
 * ffmpeg_error wraps a libav return code in an Error that carries FFmpeg's own description of it.
 */
#include "kestrova/codec/codec_error.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace kestrova::codec {

std::string_view display(CodecError e) {
  switch (e) {
    case CodecError::DecoderNotFound: return "h264 decoder not found";
    case CodecError::DecoderOpenFailed: return "failed to open H.264 decoder";
    case CodecError::ScalerBuildFailed: return "failed to build YUV->YUVJ420P sws context";
    case CodecError::MjpegEncoderMissing: return "mjpeg encoder not present in this ffmpeg build";
    case CodecError::EncoderContextFailed: return "failed to create mjpeg encoder context";
    case CodecError::EncoderOpenFailed: return "failed to open mjpeg encoder";
    case CodecError::NoPacket: return "mjpeg encoder produced no packet";
    case CodecError::PictureTooLarge: return "the stream's picture is larger than the decoder accepts";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can
  // still warn about an enumerator missing above.
  return "codec error";
}

Error ffmpeg_error(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return Error(text);
}

}  // namespace kestrova::codec
