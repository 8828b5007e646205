/*
 * Keeps byte chunks under numbered refs until someone takes them, with a bound on what each owner
 * may have waiting. A chunk leaves by take, by release, by age, or through pin, whose Pinned
 * object later takes or drops it. All the bookkeeping sits in one State behind one mutex. Adding a
 * chunk also clears out old ones and may ask the timer for a wake-up, so that chunks age out even
 * when no further calls come.
 */
#include "kestrova/shell/held_chunks.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <utility>

namespace kestrova::shell {

namespace {

// Also the answer for a ref that is pinned: to other callers it is as good as gone.
Error missing(std::uint64_t ref) { return Error(fmt::format("no held chunk {} (taken already, or dropped)", ref)); }

std::string owner_name(std::string_view owner) {
  return owner.empty() ? std::string("the page's reads") : fmt::format("session {}", owner);
}

}  // namespace

// Pinned objects and timer callbacks refer to this weakly, so neither keeps it alive. The helpers
// that touch the maps expect the caller to hold `mutex`; ask_wake and woken must be called without
// it.
struct HeldChunks::State : std::enable_shared_from_this<State> {
  struct Entry {
    std::string owner;
    std::vector<std::uint8_t> bytes;
    Time since;
    bool pinned = false;
    std::optional<std::string> refusal;  // set: a stand-in for bytes that were refused
    // The fixed part makes empty chunks and refusals count towards the owner too.
    std::uint64_t weight() const { return bytes.size() + kEntryWeight; }
  };

  explicit State(Options o) : clock(std::move(o.clock)), timer(std::move(o.timer)), owner_max(o.owner_max_bytes) {}

  const Clock clock;
  const Timer timer;
  const std::uint64_t owner_max;
  mutable std::mutex mutex;
  std::map<std::uint64_t, Entry> held;  // refs rise with time, so the oldest come first
  std::map<std::string, std::uint64_t, std::less<>> owners;  // each owner's weight
  // Payload bytes only, without the per-entry weight that `owners` includes.
  std::uint64_t bytes = 0;
  // Starts at 1 because Pinned uses ref 0 for "nothing held".
  std::uint64_t next = 1;
  bool wake_asked = false;

  std::uint64_t weight_of(std::string_view owner) const {
    auto it = owners.find(owner);
    return it == owners.end() ? 0 : it->second;
  }

  void add(std::uint64_t ref, Entry entry) {
    bytes += entry.bytes.size();
    auto it = owners.find(entry.owner);
    if (it == owners.end()) it = owners.emplace(entry.owner, 0).first;
    it->second += entry.weight();
    held.emplace(ref, std::move(entry));
  }

  // Takes the entry out, with its weight.
  Entry extract(std::map<std::uint64_t, Entry>::iterator it) {
    bytes -= it->second.bytes.size();
    auto owner = owners.find(it->second.owner);
    owner->second -= it->second.weight();
    // An owner with nothing left is forgotten, so the map does not grow with every owner ever
    // seen.
    if (owner->second == 0) owners.erase(owner);
    return std::move(held.extract(it).mapped());
  }

  std::map<std::uint64_t, Entry>::iterator erase(std::map<std::uint64_t, Entry>::iterator it) {
    // Found first, since extracting the entry makes its iterator useless for stepping on.
    auto next = std::next(it);
    extract(it);
    return next;
  }

  // Pinned entries wait for their write, whatever their age.
  void drop_stale_locked(Time now) {
    for (auto it = held.begin(); it != held.end();) {
      if (it->second.pinned) {
        ++it;
      } else if (now - it->second.since >= kKeep) {
        it = erase(it);
      } else {
        // `since` is read under the same lock that hands out refs, so entries after this one are
        // no older and the walk can stop.
        break;
      }
    }
  }

  // When the oldest unpinned entry falls due, if no wake-up is asked for yet.
  std::optional<Time> wake_due_locked() {
    if (!timer || wake_asked) return std::nullopt;
    for (const auto& [ref, entry] : held) {
      if (entry.pinned) continue;
      // Stays set until woken() runs, so at most one wake-up is outstanding. Later entries fall
      // due later and are picked up when it re-arms.
      wake_asked = true;
      return entry.since + kKeep;
    }
    return std::nullopt;
  }

  // Outside the lock: a timer may run the wake-up at once.
  void ask_wake(std::optional<Time> at) {
    if (!at) return;
    timer(*at, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->woken();
    });
  }

  void woken() {
    std::optional<Time> again;
    {
      std::lock_guard lock(mutex);
      // Cleared before asking again, or wake_due_locked would refuse. If the entry that set the
      // timer was taken meanwhile, this simply finds the next due time.
      wake_asked = false;
      drop_stale_locked(clock());
      again = wake_due_locked();
    }
    ask_wake(again);
  }
};

HeldChunks::HeldChunks() : HeldChunks(Options{}) {}

HeldChunks::HeldChunks(Options options) : state_(std::make_shared<State>(std::move(options))) {}

Result<std::uint64_t> HeldChunks::hold(std::string_view owner, std::vector<std::uint8_t> bytes) {
  return add(owner, std::move(bytes), std::nullopt);
}

std::uint64_t HeldChunks::hold_refusal(std::string_view owner, std::string why) {
  // value() cannot fail here, because add skips the bound for a refusal, its only source of
  // errors.
  return add(owner, {}, std::move(why)).value();
}

Result<std::uint64_t> HeldChunks::add(std::string_view owner, std::vector<std::uint8_t> bytes,
                                      std::optional<std::string> refusal) {
  auto& s = *state_;
  std::optional<Time> wake;
  std::uint64_t ref = 0;
  {
    std::lock_guard lock(s.mutex);
    const auto now = s.clock();
    // Done before the bound is checked, so chunks that are too old do not count against the new
    // one.
    s.drop_stale_locked(now);
    if (!refusal) {
      const std::uint64_t weight = bytes.size() + kEntryWeight;
      const std::uint64_t before = s.weight_of(owner);
      // Reaching the bound exactly is allowed; only going past it fails, and then no ref is used
      // up.
      if (before + weight > s.owner_max) {
        return Error(fmt::format("{} would hold {} bytes of chunks not taken yet, past its bound of {}",
                                 owner_name(owner), before + weight, s.owner_max));
      }
    }
    ref = s.next++;
    s.add(ref, State::Entry{.owner = std::string(owner), .bytes = std::move(bytes), .since = now, .pinned = false,
                            .refusal = std::move(refusal)});
    wake = s.wake_due_locked();
  }
  s.ask_wake(wake);
  return ref;
}

Result<std::vector<std::uint8_t>> HeldChunks::take(std::uint64_t ref) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.held.find(ref);
  if (it == s.held.end() || it->second.pinned) return missing(ref);
  // A refusal is taken out like any chunk, so its reason is told once and a second take finds
  // nothing.
  auto entry = s.extract(it);
  if (entry.refusal) return Error(std::move(*entry.refusal));
  return std::move(entry.bytes);
}

Result<HeldChunks::Pinned> HeldChunks::pin(std::uint64_t ref) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.held.find(ref);
  if (it == s.held.end() || it->second.pinned) return missing(ref);
  if (it->second.refusal) {
    auto why = std::move(*it->second.refusal);
    s.erase(it);
    return Error(std::move(why));
  }
  // The bytes stay in the map and count towards the owner until the Pinned object takes them or is
  // destroyed. Meanwhile take, release and ageing leave them alone.
  it->second.pinned = true;
  return Pinned(state_, ref);
}

void HeldChunks::release(std::span<const std::uint64_t> refs) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  for (const auto ref : refs) {
    auto it = s.held.find(ref);
    // Unknown, repeated and pinned refs are passed over without an error.
    if (it != s.held.end() && !it->second.pinned) s.erase(it);
  }
}

void HeldChunks::drop_stale() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.drop_stale_locked(s.clock());
}

std::uint64_t HeldChunks::held_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::uint64_t HeldChunks::owner_weight(std::string_view owner) const {
  std::lock_guard lock(state_->mutex);
  return state_->weight_of(owner);
}

std::uint64_t HeldChunks::owner_max_bytes() const { return state_->owner_max; }

// Drops a pinned chunk that was never taken. After take() the ref is 0 and nothing is left to do.
HeldChunks::Pinned::~Pinned() {
  if (ref_ == 0) return;
  auto s = state_.lock();
  if (!s) return;
  std::lock_guard lock(s->mutex);
  auto it = s->held.find(ref_);
  if (it != s->held.end()) s->erase(it);
}

Result<std::vector<std::uint8_t>> HeldChunks::Pinned::take() {
  auto s = state_.lock();
  // Cleared before anything can fail, so a second take or the destructor will not look for the
  // chunk again.
  const auto ref = std::exchange(ref_, 0);
  if (!s || ref == 0) return missing(ref);
  std::lock_guard lock(s->mutex);
  auto it = s->held.find(ref);
  if (it == s->held.end()) return missing(ref);
  return std::move(s->extract(it).bytes);
}

}  // namespace kestrova::shell
