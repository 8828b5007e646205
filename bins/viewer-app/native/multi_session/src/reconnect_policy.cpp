/*
 * Decides after each failed attempt whether to go on and how long to wait, measuring a fixed
 * budget from the first failure of a streak.
 */
#include "kestrova/multi_session/reconnect_policy.hpp"

#include <algorithm>

namespace kestrova::multi_session {

ReconnectPolicy::ReconnectPolicy(bool ticket_mode, std::function<Clock::time_point()> now)
    : now_(std::move(now)), budget_(ticket_mode ? kTicketBudget : kCodeBudget) {}

ReconnectPolicy::Verdict ReconnectPolicy::after_failure(bool paired) {
  // A pairing since the last failure means the session worked: the budget starts anew.
  if (paired || !first_failure_) first_failure_ = now_();
  return judge();
}

ReconnectPolicy::Verdict ReconnectPolicy::after_lookup_failure() {
  // A failed lookup never restarts the budget, since no attempt ran that could have paired.
  if (!first_failure_) first_failure_ = now_();
  return judge();
}

ReconnectPolicy::Verdict ReconnectPolicy::judge() const {
  // Needs first_failure_, which both callers set. The clamp keeps a clock that steps back from
  // stretching the budget.
  auto elapsed = std::max(Clock::duration::zero(), now_() - *first_failure_);
  if (elapsed >= budget_) return {.give_up = true, .remaining_secs = 0};
  // Rounds down, so 1.9 s left is reported as 1.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(budget_ - elapsed);
  return {.give_up = false, .remaining_secs = static_cast<std::uint32_t>(left.count())};
}

std::chrono::seconds ReconnectPolicy::take_pause() {
  auto pause = pause_;
  pause_ = std::min(pause_ * 2, std::chrono::seconds(kLongestPause));
  return pause;
}

}  // namespace kestrova::multi_session
