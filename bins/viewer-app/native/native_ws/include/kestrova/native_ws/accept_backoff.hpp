#pragma once
// The pause between failed accepts: a full descriptor table fails every accept at once, so
// retrying without a pause would spin and flood the log. Doubles from 50 ms to 1 s, logs
// once per streak of failures, and starts over after a success.

#include <chrono>

namespace kestrova::native_ws {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kLongest{1000};

  struct Step {
    std::chrono::milliseconds pause;
    bool log;  // the first failure of a streak
  };

  Step on_failure();
  void on_success() { next_ = kFirst; in_streak_ = false; }

 private:
  std::chrono::milliseconds next_ = kFirst;
  bool in_streak_ = false;
};

}  // namespace kestrova::native_ws
