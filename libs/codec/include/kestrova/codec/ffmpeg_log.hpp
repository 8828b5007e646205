#pragma once
// FFmpeg writes its own messages (stream warnings, deprecations) to standard error unless
// told otherwise. This sends each whole line to `sink` instead; the application logs them
// at DEBUG. Process-wide; the last call wins.

#include <functional>
#include <string_view>

namespace kestrova::codec {

void route_ffmpeg_log(std::function<void(std::string_view line)> sink);

}  // namespace kestrova::codec
