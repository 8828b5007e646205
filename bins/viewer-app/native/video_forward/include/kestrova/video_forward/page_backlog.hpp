#pragma once
// Bounds the video waiting for the page on its channel (each message is one script run in
// the web view). A page slower than the host would otherwise grow memory without limit.
// When the bytes in flight would pass the limit, chunks are dropped until a keyframe can
// go, since the page cannot decode anything after a gap before the next keyframe; the
// host is asked for one, at most once a second however long the page stays behind, and
// the streak is logged once.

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
  static constexpr Clock::duration kKeyframeRequestInterval = std::chrono::seconds(1);

  explicit PageBacklog(std::size_t limit_bytes) : limit_(limit_bytes) {}

  // Decides about one chunk of `bytes` (as sent); Send counts it in flight until delivered().
  // Called from the engine's tasks, one chunk at a time per attempt.
  Verdict admit(std::size_t bytes, bool keyframe, Clock::time_point now = Clock::now());
  // From the page's side: a message admitted earlier has been handed over.
  void delivered(std::size_t bytes) { in_flight_.fetch_sub(bytes, std::memory_order_acq_rel); }

  std::size_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }
  // True for the first drop of a streak, so the caller logs once.
  bool take_streak_start() { return streak_start_.exchange(false, std::memory_order_acq_rel); }

 private:
  // A request within the interval of the last one is a plain drop.
  Verdict request_or_drop(Clock::time_point now);

  const std::size_t limit_;
  std::atomic<std::int64_t> last_request_ns_{INT64_MIN};
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> dropping_{false};
  std::atomic<bool> streak_start_{false};
};

}  // namespace kestrova::video_forward
