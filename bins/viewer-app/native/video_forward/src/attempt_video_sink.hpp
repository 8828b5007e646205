#pragma once
// The video sink of one connection attempt.

#include "forwarder_shared.hpp"
#include "kestrova/video_forward/chunk_queue.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrova::video_forward::detail {

class AttemptVideoSink {
 public:
  explicit AttemptVideoSink(std::shared_ptr<ForwarderShared> shared) : shared_(std::move(shared)) {}
  // Closing the hand-off ends this attempt's decode thread, which stops its encoder.
  ~AttemptVideoSink();
  AttemptVideoSink(const AttemptVideoSink&) = delete;
  AttemptVideoSink& operator=(const AttemptVideoSink&) = delete;

  void on_video_chunk(viewer_core::VideoChunk chunk);

 private:
  void to_page(viewer_core::VideoChunk chunk);
  void to_decoder(viewer_core::VideoChunk chunk);
  // Within the session's key-frame rate limit.
  void request_keyframe();

  struct HandOff {
    std::shared_ptr<ChunkQueue> chunks;
    std::shared_ptr<std::atomic<bool>> behind_wire;
  };

  const std::shared_ptr<ForwarderShared> shared_;
  std::mutex mutex_;
  std::optional<HandOff> hand_off_;
  // Chunks for the decoder are dropped until a keyframe (after a full or stale queue).
  bool decoder_dropping_ = false;
};

}  // namespace kestrova::video_forward::detail
