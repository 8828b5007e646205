/*
 * Every sink made here holds the same shared state, so switching native decode takes effect at the
 * next chunk, even for sinks already handed out.
 */
#include "kestrova/video_forward/video_forwarder.hpp"

#include "attempt_video_sink.hpp"
#include "forwarder_shared.hpp"
#include "kestrova/codec/ffmpeg_log.hpp"
#include "kestrova/log/log.hpp"

#include <mutex>

namespace kestrova::video_forward {

namespace {

void route_ffmpeg_log_once() {
  // FFmpeg's log callback is process-wide, so however many sessions exist it is installed once.
  static std::once_flag once;
  std::call_once(once, [] {
    codec::route_ffmpeg_log([](std::string_view line) { log::debug("ffmpeg", line); });
  });
}

}  // namespace

VideoForwarder::VideoForwarder(VideoForwarderConfig config)
    : shared_(std::make_shared<detail::ForwarderShared>(std::move(config))) {
  route_ffmpeg_log_once();
}

VideoForwarder::~VideoForwarder() = default;

void VideoForwarder::set_native_decode(bool on) { shared_->native_decode.store(on); }
bool VideoForwarder::native_decode() const { return shared_->native_decode.load(); }

viewer_core::VideoSink VideoForwarder::make_sink() {
  auto sink = std::make_shared<detail::AttemptVideoSink>(shared_);
  // Copies of the callable share one AttemptVideoSink through the pointer, so its destructor
  // closes the decode queue only when the last copy goes.
  return viewer_core::make_video_sink(
      [sink = std::move(sink)](viewer_core::VideoChunk chunk) { sink->on_video_chunk(std::move(chunk)); });
}

}  // namespace kestrova::video_forward
