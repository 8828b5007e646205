#pragma once
// Bounds the video waiting for the page on its channel: messages the page has not yet
// run, by count, bytes and the age of the oldest. A page slower than the host would
// otherwise grow memory and latency without limit. Past a bound, chunks are dropped
// until a keyframe can go, since the page cannot decode anything after a gap before the
// next keyframe; the host is asked for one, at most once a second however long the page
// stays behind, and again (within that rate) as soon as the page has room while nothing
// can be decoded yet. The streak is logged once.

#include "kestrova/shell/delivery_backlog.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrova::video_forward {

class PageBacklog {
 public:
  enum class Verdict {
    Send,
    Drop,             // dropping to the next keyframe
    DropAndRequest,   // dropping, and the host should be asked for a keyframe now
  };

  using Clock = std::chrono::steady_clock;
  using Limits = shell::DeliveryBacklog::Limits;
  static constexpr Clock::duration kKeyframeRequestInterval = std::chrono::seconds(1);

  explicit PageBacklog(Limits limits) : waiting_(limits) {}

  // Decides about one chunk of `bytes` (as sent); Send counts it as waiting until delivered().
  // Called from the engine's tasks, one chunk at a time per attempt.
  Verdict admit(std::size_t bytes, bool keyframe, Clock::time_point now = Clock::now());
  // From the page's side: the oldest message admitted has been taken (or lost with the page).
  void delivered() { waiting_.done(); }

  std::size_t in_flight() const { return waiting_.bytes(); }
  std::size_t frames_in_flight() const { return waiting_.messages(); }
  // True for the first drop of a streak, so the caller logs once.
  bool take_streak_start() { return streak_start_.exchange(false, std::memory_order_acq_rel); }
  // The key-frame rate limit, shared with the native-decode fallback of the same session:
  // true when a request may go now (and counts it).
  bool may_request_keyframe(Clock::time_point now = Clock::now());

 private:
  Verdict request_or_drop(Clock::time_point now) {
    return may_request_keyframe(now) ? Verdict::DropAndRequest : Verdict::Drop;
  }

  shell::DeliveryBacklog waiting_;
  std::atomic<std::int64_t> last_request_ns_{INT64_MIN};
  std::atomic<bool> dropping_{false};
  std::atomic<bool> streak_start_{false};
};

}  // namespace kestrova::video_forward
