#pragma once
// Holds back warnings and errors that repeat. A record is written the first time; the same
// record again (level, message and fields alike) within the window of its message is only
// counted, and when that window closes the count is written as the record followed by
// " suppressed=<n>". Records of one message that differ in their fields (another session's
// error, say) are each written, up to kMaxVariants a window; beyond that a flood of
// changing fields is counted as one: "<message> suppressed_variants=<n>".
//
//   RepeatLimiter limiter;
//   auto v = limiter.admit(Level::Warn, "native_ws", "native ws: rejected connection", now);
//   write(v.closed);             // counts of windows that closed by `now`, first
//   if (v.write) write(record);
//   ...
//   write(limiter.close_windows(now));                      // now and then, and
//   write(limiter.close_windows(RepeatLimiter::kEndOfTime));  // at shutdown

#include "kestrova/log/log.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::log {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(10);
  static constexpr Clock::time_point kEndOfTime = Clock::time_point::max();
  // Beyond this many messages at once, records of new ones pass unlimited: the messages
  // are fixed texts, so only a bug could make that many.
  static constexpr std::size_t kMaxSources = 256;
  static constexpr std::size_t kMaxVariants = 8;

  // A count to write: the text is complete, fields and count included.
  struct Held {
    Level level;
    std::string target;
    std::string text;
    bool operator==(const Held&) const = default;
  };

  struct Verdict {
    bool write = true;
    std::vector<Held> closed;
  };

  explicit RepeatLimiter(Clock::duration window = kWindow) : window_(window) {}

  Verdict admit(Level level, std::string_view target, std::string_view text, Clock::time_point now);

  // The counts of every window that closed by `now`; cheap when none did.
  std::vector<Held> close_windows(Clock::time_point now);

  // The fixed message of a record's text: what comes before its first " name=".
  static std::string_view fixed_message(std::string_view text);

 private:
  struct Variant {
    Level level;
    std::string text;
    std::uint64_t held = 0;
  };
  // One fixed message of one target, for one window from its first record.
  struct Source {
    Level level;
    std::string target;
    std::string message;
    Clock::time_point window_end;
    std::vector<Variant> variants;
    std::uint64_t variants_held = 0;
  };

  void close_due(Clock::time_point now, std::vector<Held>& out);
  void note_window_end(Clock::time_point end);

  const Clock::duration window_;
  std::mutex mutex_;
  std::map<std::string, Source, std::less<>> sources_;
  // The earliest window end, so that records in between skip the lock.
  std::atomic<Clock::rep> next_close_{Clock::time_point::max().time_since_epoch().count()};
};

}  // namespace kestrova::log
