#pragma once
// File bytes the core keeps for the page under a number, so that a transfer chunk crosses
// the page as a small ref instead of as text: a download chunk is held when it arrives and
// taken by the write to its file; an upload chunk is held by the read and taken by the
// send. A ref is taken once. What is not taken within `kKeep` (a transfer the page gave
// up) is dropped, and past `kMaxBytes` the oldest go first, so that a page that stops
// taking cannot exhaust memory; taking a dropped ref fails.

#include "kestrova/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kestrova::shell {

class HeldChunks {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kKeep{60};
  static constexpr std::uint64_t kMaxBytes = 512ull << 20;

  explicit HeldChunks(Clock clock = std::chrono::steady_clock::now, std::uint64_t max_bytes = kMaxBytes);

  std::uint64_t hold(std::vector<std::uint8_t> bytes);
  Result<std::vector<std::uint8_t>> take(std::uint64_t ref);
  std::uint64_t held_bytes() const;

 private:
  struct Held {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point since;
  };
  void drop_stale(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Held> held_;  // refs rise, so the oldest come first
  std::uint64_t bytes_ = 0;
  std::uint64_t next_ = 1;
};

}  // namespace kestrova::shell
