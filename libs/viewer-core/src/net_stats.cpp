/*
 * Turns running packet counters into loss between two samples; the first call only sets the
 * baseline and returns nothing.
 */
#include "kestrova/viewer_core/net_stats.hpp"

namespace kestrova::viewer_core {

std::optional<ViewerEvent::NetStats> NetStatsBaseline::sample(const PathCounters& c) {
  std::optional<ViewerEvent::NetStats> out;
  if (taken_) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.rtt);
    const auto nanos = c.rtt - secs;
    ViewerEvent::NetStats s;
    s.rtt_ms = (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
    // Without newly sent packets the division is skipped. From 1000 sent and 10 lost to 1200 and
    // 16, loss is 6 of 200, or 3 percent.
    if (c.sent_packets > sent_) {
      // Counters of another connection may be lower than the baseline: no loss then.
      const std::uint64_t lost = c.lost_packets > lost_ ? c.lost_packets - lost_ : 0;
      s.loss_pct = static_cast<double>(lost) / static_cast<double>(c.sent_packets - sent_) * 100.0;
    }
    out = s;
  }
  taken_ = true;
  lost_ = c.lost_packets;
  sent_ = c.sent_packets;
  return out;
}

}  // namespace kestrova::viewer_core
