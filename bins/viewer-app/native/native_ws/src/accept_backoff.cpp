/*
 * Each failure gets the current pause and doubles the next, capped at kLongest; a running streak
 * suppresses logging.
 */
#include "kestrova/native_ws/accept_backoff.hpp"

#include <algorithm>

namespace kestrova::native_ws {

AcceptBackoff::Step AcceptBackoff::on_failure() {
  const Step step{next_, !in_streak_};
  in_streak_ = true;
  next_ = std::min(next_ * 2, kLongest);
  return step;
}

}  // namespace kestrova::native_ws
