#include "kestrova/video_forward/page_backlog.hpp"

namespace kestrova::video_forward {

PageBacklog::Verdict PageBacklog::request_or_drop(Clock::time_point now) {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t interval = std::chrono::duration_cast<std::chrono::nanoseconds>(kKeyframeRequestInterval).count();
  std::int64_t last = last_request_ns_.load(std::memory_order_acquire);
  if (last != INT64_MIN && at - last < interval) return Verdict::Drop;
  return last_request_ns_.compare_exchange_strong(last, at, std::memory_order_acq_rel) ? Verdict::DropAndRequest
                                                                                        : Verdict::Drop;
}

PageBacklog::Verdict PageBacklog::admit(std::size_t bytes, bool keyframe, Clock::time_point now) {
  const bool dropping = dropping_.load(std::memory_order_acquire);
  if (dropping && !keyframe) return Verdict::Drop;
  const std::size_t waiting = in_flight_.load(std::memory_order_acquire);
  // A single chunk larger than the limit still goes when nothing waits.
  if (waiting > 0 && waiting + bytes > limit_) {
    if (!dropping) {
      dropping_.store(true, std::memory_order_release);
      streak_start_.store(true, std::memory_order_release);
      return request_or_drop(now);
    }
    // The keyframe we waited for does not fit either: ask for another.
    return keyframe ? request_or_drop(now) : Verdict::Drop;
  }
  dropping_.store(false, std::memory_order_release);
  in_flight_.fetch_add(bytes, std::memory_order_acq_rel);
  return Verdict::Send;
}

}  // namespace kestrova::video_forward
