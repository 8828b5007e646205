#pragma once
// When a session stops reconnecting: a time budget counted from the first failure (90 s
// for a ticket, 15 s for a code), restarted by a failure that followed a pairing, and a
// pause between attempts of 1, 2, 4, 8, then 15 s, never reset.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrova::multi_session {

class ReconnectPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kTicketBudget{90};
  static constexpr std::chrono::seconds kCodeBudget{15};
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{15};

  // `now` is read once when a failure is noted and again when it is judged, as a
  // stopwatch would: the first countdown after a failure shows 14, not 15.
  ReconnectPolicy(bool ticket_mode, std::function<Clock::time_point()> now);

  struct Verdict {
    bool give_up = false;
    // Whole seconds of the budget left, the fraction dropped (meaningful without give_up).
    std::uint32_t remaining_secs = 0;
  };

  // After a failed engine attempt; `paired` says whether it paired since the last failure.
  Verdict after_failure(bool paired);
  // After a relay lookup that failed: pairing is not consulted.
  Verdict after_lookup_failure();

  // The pause to take now; the following one is twice as long, up to 15 s.
  std::chrono::seconds take_pause();

  std::chrono::seconds budget() const { return budget_; }

 private:
  Verdict judge() const;

  std::function<Clock::time_point()> now_;
  std::chrono::seconds budget_;
  std::optional<Clock::time_point> first_failure_;
  std::chrono::seconds pause_ = kFirstPause;
};

}  // namespace kestrova::multi_session
