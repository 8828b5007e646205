/*
 * Sends FFmpeg's process-wide log to one replaceable sink, a whole line at a time and without the
 * newline. The sink is shared by all threads behind a mutex, while half-built lines stay with the
 * thread that logs them.
 */
#include "kestrova/codec/ffmpeg_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova::codec {

namespace {

using Sink = std::function<void(std::string_view)>;

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

// Hands out a shared reference, so the sink runs outside the lock and outlives a replacement made
// meanwhile; several threads may therefore call it at once.
std::shared_ptr<const Sink> load_sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}

// FFmpeg may build one line from several calls; gather them per thread until the newline.
void forward_ffmpeg_line(void* avcl, int level, const char* format, va_list args) {
  // FFmpeg leaves level filtering to the callback, so it has to happen here.
  if (level > av_log_get_level()) return;
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, level, format, copy, piece, sizeof piece, &print_prefix);
  va_end(copy);
  pending += piece;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  if (auto sink = load_sink()) (*sink)(pending);
  pending.clear();
}

}  // namespace

void route_ffmpeg_log(Sink sink) {
  {
    std::lock_guard lock(sink_mutex);
    current_sink = std::make_shared<const Sink>(std::move(sink));
  }
  av_log_set_callback(&forward_ffmpeg_line);
}

}  // namespace kestrova::codec
