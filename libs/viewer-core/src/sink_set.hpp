#pragma once
// The attempt's two sinks behind one gate: once the attempt has ended (returned or was
// dropped), no task of it reaches a sink again, whatever it was doing at that moment.

#include "kestrova/viewer_core/sinks.hpp"

#include <atomic>
#include <memory>

namespace kestrova::viewer_core {

class SinkSet {
 public:
  SinkSet(EventSink events, VideoSink video)
      : events_(std::move(events)), video_(std::move(video)),
        open_(std::make_shared<std::atomic<bool>>(true)) {}

  void event(ViewerEvent e) const {
    if (open_->load(std::memory_order_acquire)) (*events_)(std::move(e));
  }
  void video(VideoChunk c) const {
    if (open_->load(std::memory_order_acquire)) (*video_)(std::move(c));
  }
  void close() const { open_->store(false, std::memory_order_release); }

 private:
  EventSink events_;
  VideoSink video_;
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace kestrova::viewer_core
