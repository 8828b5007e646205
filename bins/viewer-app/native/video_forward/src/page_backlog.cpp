#include "kestrova/video_forward/page_backlog.hpp"

namespace kestrova::video_forward {

bool PageBacklog::may_request_keyframe(Clock::time_point now) {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t interval = std::chrono::duration_cast<std::chrono::nanoseconds>(kKeyframeRequestInterval).count();
  std::int64_t last = last_request_ns_.load(std::memory_order_acquire);
  if (last != INT64_MIN && at - last < interval) return false;
  return last_request_ns_.compare_exchange_strong(last, at, std::memory_order_acq_rel);
}

PageBacklog::Verdict PageBacklog::admit(std::size_t bytes, bool keyframe, Clock::time_point now) {
  const bool dropping = dropping_.load(std::memory_order_acquire);
  if (dropping && !keyframe) {
    // The page has caught up but has nothing to decode until a keyframe: ask for one.
    return waiting_.has_room(bytes, now) ? request_or_drop(now) : Verdict::Drop;
  }
  if (!waiting_.try_add(bytes, now)) {
    if (!dropping) {
      dropping_.store(true, std::memory_order_release);
      streak_start_.store(true, std::memory_order_release);
      return request_or_drop(now);
    }
    // The keyframe we waited for does not fit either: ask for another.
    return request_or_drop(now);
  }
  dropping_.store(false, std::memory_order_release);
  return Verdict::Send;
}

}  // namespace kestrova::video_forward
