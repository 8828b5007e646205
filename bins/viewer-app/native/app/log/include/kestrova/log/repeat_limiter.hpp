#pragma once
// Holds back warnings and errors that one source repeats: the first record of a source
// is written, the ones that follow within the window are only counted, and the first one
// after the window is written with that count. A source is the target with the fixed
// message, the text before the record's first name=value field, so a flood of refused
// connections from changing addresses is still one source.
//
//   RepeatLimiter limiter;
//   auto v = limiter.admit("native_ws", "native ws: rejected connection", now);
//   if (v.write) ... append " suppressed=<v.suppressed>" when it is not zero

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova::log {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(10);
  // Beyond this many sources at once, records of new sources pass unlimited: the
  // messages are fixed texts, so only a bug could make that many.
  static constexpr std::size_t kMaxSources = 256;

  struct Verdict {
    bool write = true;
    // Records of the source held back since the last one written.
    std::uint64_t suppressed = 0;
  };

  explicit RepeatLimiter(Clock::duration window = kWindow) : window_(window) {}

  Verdict admit(std::string_view target, std::string_view message, Clock::time_point now);

  // The fixed message of a record's text: what comes before its first " name=".
  static std::string_view fixed_message(std::string_view text);

 private:
  struct Source {
    Clock::time_point window_start;
    std::uint64_t suppressed = 0;
  };

  const Clock::duration window_;
  std::mutex mutex_;
  std::map<std::string, Source, std::less<>> sources_;
};

}  // namespace kestrova::log
