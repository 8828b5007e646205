#pragma once
// The codec module's own failures. FFmpeg's errors come through as their own text
// (ffmpeg_error), alone or as the cause under one of these.

#include "kestrova/error.hpp"

#include <string_view>

namespace kestrova::codec {

enum class CodecError {
  DecoderNotFound = 1,
  DecoderOpenFailed,
  ScalerBuildFailed,
  MjpegEncoderMissing,
  EncoderContextFailed,
  EncoderOpenFailed,
  NoPacket,
  PictureTooLarge,
};

std::string_view display(CodecError e);

// FFmpeg's text for an AVERROR code, e.g. "Invalid data found when processing input".
Error ffmpeg_error(int averror);

}  // namespace kestrova::codec
