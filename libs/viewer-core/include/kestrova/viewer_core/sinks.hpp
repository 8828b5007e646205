#pragma once
// The two callbacks through which an attempt hands its results to the application.
// Shared: every task that reports holds its own reference. Called synchronously on
// the attempt's tasks; the event sink possibly from several tasks of the attempt.

#include "kestrova/viewer_core/video_chunk.hpp"
#include "kestrova/viewer_core/viewer_event.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace kestrova::viewer_core {

using EventSink = std::shared_ptr<const std::function<void(ViewerEvent)>>;
using VideoSink = std::shared_ptr<const std::function<void(VideoChunk)>>;

template <class F>
EventSink make_event_sink(F&& f) {
  return std::make_shared<const std::function<void(ViewerEvent)>>(std::forward<F>(f));
}

template <class F>
VideoSink make_video_sink(F&& f) {
  return std::make_shared<const std::function<void(VideoChunk)>>(std::forward<F>(f));
}

}  // namespace kestrova::viewer_core
