#include "kestrova/shell/held_chunks.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

HeldChunks::HeldChunks(Clock clock, std::uint64_t max_bytes) : clock_(std::move(clock)), max_bytes_(max_bytes) {}

std::uint64_t HeldChunks::hold(std::vector<std::uint8_t> bytes) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  bytes_ += bytes.size();
  const auto ref = next_++;
  held_.emplace(ref, Held{std::move(bytes), now});
  drop_stale(now);
  return ref;
}

Result<std::vector<std::uint8_t>> HeldChunks::take(std::uint64_t ref) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(ref);
  if (it == held_.end()) return Error(fmt::format("no held chunk {} (taken already, or dropped)", ref));
  auto bytes = std::move(it->second.bytes);
  bytes_ -= bytes.size();
  held_.erase(it);
  return bytes;
}

std::uint64_t HeldChunks::held_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void HeldChunks::drop_stale(std::chrono::steady_clock::time_point now) {
  // The newest is never dropped: it is the one just held.
  while (held_.size() > 1) {
    auto oldest = held_.begin();
    if (now - oldest->second.since < kKeep && bytes_ <= max_bytes_) break;
    bytes_ -= oldest->second.bytes.size();
    held_.erase(oldest);
  }
}

}  // namespace kestrova::shell
