#pragma once
// File bytes the core keeps for the page under a number, so that a transfer chunk crosses
// the page as a small ref instead of as text: a download chunk is held when it arrives and
// taken by the write to its file; an upload chunk is held by the read and taken by the
// send. A ref is taken once, or handed back with release().
//
// Every ref has an owner: the session whose host sent the bytes, or kPageOwner for what
// the page read itself. Each owner may hold up to its own bound, so what one host sends
// never pushes out another's bytes; a hold past the bound is refused and nothing else is
// dropped. Each entry weighs its bytes plus kEntryWeight, so that empty chunks count too.
//
// What is not taken within kKeep (a transfer the page gave up) goes: whenever the store is
// touched, and on a timer that wakes the store when the oldest is due, so that memory
// returns to idle with no further traffic. A ref pinned for a write that waits its turn
// on the file worker neither expires nor is released: its bytes stay until that write
// has run (or has been dropped unrun).
//
//   HeldChunks held({.timer = run_at});
//   auto ref = held.hold("s1", std::move(bytes));   // refused past the owner's bound
//   auto pinned = held.pin(*ref);                   // at the write's dispatch
//   auto bytes = pinned->take();                    // when the write runs

#include "kestrova/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

class HeldChunks {
  struct State;

 public:
  using Time = std::chrono::steady_clock::time_point;
  using Clock = std::function<Time()>;
  // Calls `wake` once, at `at` or soon after, on any thread. The store asks for one
  // wake-up at a time, never one per chunk.
  using Timer = std::function<void(Time at, std::function<void()> wake)>;

  static constexpr std::chrono::seconds kKeep{60};
  // Twice the largest download window a page grants a host, for each session.
  static constexpr std::uint64_t kOwnerMaxBytes = 512ull << 20;
  static constexpr std::uint64_t kEntryWeight = 1024;
  static constexpr std::string_view kPageOwner = "";

  struct Options {
    Clock clock = std::chrono::steady_clock::now;
    Timer timer{};  // none: stale refs go only when the store is touched
    std::uint64_t owner_max_bytes = kOwnerMaxBytes;
  };

  // The bytes of a pinned ref, kept for one write.
  class Pinned {
   public:
    Pinned(std::weak_ptr<State> state, std::uint64_t ref) : state_(std::move(state)), ref_(ref) {}
    Pinned(Pinned&& o) noexcept : state_(std::move(o.state_)), ref_(o.ref_) { o.ref_ = 0; }
    Pinned& operator=(Pinned&&) = delete;
    Pinned(const Pinned&) = delete;
    ~Pinned();
    // The bytes, once; the ref is gone afterwards.
    Result<std::vector<std::uint8_t>> take();

   private:
    std::weak_ptr<State> state_;
    std::uint64_t ref_;
  };

  HeldChunks();
  explicit HeldChunks(Options options);
  HeldChunks(const HeldChunks&) = delete;
  HeldChunks& operator=(const HeldChunks&) = delete;

  // Refused, holding nothing, when `owner` would go past its bound.
  Result<std::uint64_t> hold(std::string_view owner, std::vector<std::uint8_t> bytes);
  // A ref that fails with `why` when taken or pinned: what the page receives for bytes
  // that were refused, so that the one transfer fails with a reason. Weighs kEntryWeight
  // and is never refused.
  std::uint64_t hold_refusal(std::string_view owner, std::string why);
  Result<std::vector<std::uint8_t>> take(std::uint64_t ref);
  Result<Pinned> pin(std::uint64_t ref);
  // Unknown, taken and expired refs are passed over; pinned ones stay with their write.
  void release(std::span<const std::uint64_t> refs);
  // What is stale goes now (the timer's and every hold's work).
  void drop_stale();

  std::uint64_t held_bytes() const;
  // What `owner` holds, entry weights included.
  std::uint64_t owner_weight(std::string_view owner) const;
  std::uint64_t owner_max_bytes() const;

 private:
  // A refusal is held whatever the bound: it stands in for bytes that were not kept.
  Result<std::uint64_t> add(std::string_view owner, std::vector<std::uint8_t> bytes, std::optional<std::string> refusal);

  std::shared_ptr<State> state_;
};

}  // namespace kestrova::shell
