#include "kestrova/video_forward/page_backlog.hpp"

namespace kestrova::video_forward {

PageBacklog::Verdict PageBacklog::admit(std::size_t bytes, bool keyframe) {
  const bool dropping = dropping_.load(std::memory_order_acquire);
  if (dropping && !keyframe) return Verdict::Drop;
  const std::size_t waiting = in_flight_.load(std::memory_order_acquire);
  // A single chunk larger than the limit still goes when nothing waits.
  if (waiting > 0 && waiting + bytes > limit_) {
    if (!dropping) {
      dropping_.store(true, std::memory_order_release);
      streak_start_.store(true, std::memory_order_release);
      return Verdict::DropAndRequest;
    }
    // The keyframe we waited for does not fit either: ask for another.
    return keyframe ? Verdict::DropAndRequest : Verdict::Drop;
  }
  dropping_.store(false, std::memory_order_release);
  in_flight_.fetch_add(bytes, std::memory_order_acq_rel);
  return Verdict::Send;
}

}  // namespace kestrova::video_forward
