#include "send_scheduler.hpp"

#include <algorithm>

namespace kestrova::transport::detail {

std::uint64_t SendScheduler::allowance(std::uint64_t delivery_rate_per_sec, std::uint64_t min_rtt_ns) {
  if (delivery_rate_per_sec == 0 || min_rtt_ns == 0 || min_rtt_ns == UINT64_MAX) return kAllowanceFloor;
  // In floating point: rate × rtt overflows 64 bits long before either looks absurd.
  const double bdp = static_cast<double>(delivery_rate_per_sec) * static_cast<double>(min_rtt_ns) / 1e9;
  const double twice = std::min(2 * bdp, static_cast<double>(kAllowanceCeiling));
  return std::max(kAllowanceFloor, static_cast<std::uint64_t>(twice));
}

std::optional<std::int64_t> SendScheduler::next_in_class(std::span<const Ready> ready, std::size_t cls) const {
  // The first stream after the one served last in this class, wrapping around.
  std::optional<std::int64_t> first, after;
  for (const auto& r : ready) {
    if (index(r.priority) != cls) continue;
    if (!first || r.id < *first) first = r.id;
    if (last_served_[cls] && r.id > *last_served_[cls] && (!after || r.id < *after)) after = r.id;
  }
  return after ? after : first;
}

std::optional<std::int64_t> SendScheduler::pick(std::span<const Ready> ready, bool under_allowance) {
  std::array<bool, kSendPriorityCount> waiting{};
  for (const auto& r : ready) waiting[index(r.priority)] = true;

  std::optional<std::size_t> chosen;
  // A starved class first (the most urgent of them), then the first class that may send.
  for (std::size_t cls = 1; cls < kSendPriorityCount && !chosen; ++cls)
    if (waiting[cls] && passed_over_[cls] >= kPassOverLimit) chosen = cls;
  for (std::size_t cls = 0; cls < kSendPriorityCount && !chosen; ++cls)
    if (waiting[cls] && (cls == index(SendPriority::Interactive) || under_allowance)) chosen = cls;
  if (!chosen) return std::nullopt;

  for (std::size_t cls = 0; cls < kSendPriorityCount; ++cls) {
    if (cls == *chosen || !waiting[cls]) {
      passed_over_[cls] = 0;
    } else if (cls > *chosen) {
      ++passed_over_[cls];
    }
  }
  const auto id = next_in_class(ready, *chosen);
  last_served_[*chosen] = id;
  return id;
}

}  // namespace kestrova::transport::detail
