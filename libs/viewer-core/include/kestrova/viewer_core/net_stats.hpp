#pragma once
// Once-a-second network figures from a QUIC connection's cumulative counters.

#include "kestrova/viewer_core/viewer_event.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrova::viewer_core {

struct PathCounters {
  std::chrono::nanoseconds rtt{0};
  std::uint64_t lost_packets = 0;
  std::uint64_t sent_packets = 0;
};

// The first sample only sets the baseline; each later one reports against the previous.
class NetStatsBaseline {
 public:
  std::optional<ViewerEvent::NetStats> sample(const PathCounters& c);

 private:
  std::uint64_t lost_ = 0;
  std::uint64_t sent_ = 0;
  bool taken_ = false;
};

}  // namespace kestrova::viewer_core
