// The core's held chunks: each ref is taken once; each owner holds up to its own bound and
// never at another's cost; what nobody takes goes on its own deadline, pinned refs aside.

#include "kestrova/shell/held_chunks.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrova::shell {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A clock moved by hand and a timer whose wake-ups run when the test says so.
struct FakeTime {
  HeldChunks::Time now{};
  std::vector<std::pair<HeldChunks::Time, std::function<void()>>> asked;

  HeldChunks::Options options(std::uint64_t owner_max = HeldChunks::kOwnerMaxBytes) {
    return {.clock = [this] { return now; },
            .timer = [this](HeldChunks::Time at, std::function<void()> wake) { asked.emplace_back(at, std::move(wake)); },
            .owner_max_bytes = owner_max};
  }
  // Runs the wake-ups that are due, as a timer would; those they ask for wait their turn.
  void run_due() {
    auto due = std::exchange(asked, {});
    for (auto& [at, wake] : due) {
      if (at <= now) wake();
      else asked.emplace_back(at, std::move(wake));
    }
  }
};

TEST(HeldChunks, EachRefIsTakenOnce) {
  HeldChunks held;
  const auto a = held.hold("s1", Bytes{1, 2}).value();
  const auto b = held.hold("s2", Bytes{3}).value();
  EXPECT_NE(a, b);
  EXPECT_EQ(held.held_bytes(), 3u);
  EXPECT_EQ(held.take(b).value(), Bytes{3});
  EXPECT_EQ(held.take(a).value(), (Bytes{1, 2}));
  const auto again = held.take(a);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("no held chunk"), std::string::npos);
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_EQ(held.owner_weight("s1"), 0u);
}

// One owner past its bound is refused, and nobody else loses anything for it; empty
// entries weigh too, so a flood of them meets the bound as well.
TEST(HeldChunks, EachOwnerHoldsUpToItsOwnBoundAndNeverAtAnothersCost) {
  constexpr auto w = HeldChunks::kEntryWeight;
  FakeTime time;
  HeldChunks held(time.options(4 * w + 100));
  const auto other = held.hold("quiet", Bytes(100)).value();
  const auto first = held.hold("greedy", Bytes(100)).value();
  EXPECT_TRUE(held.hold("greedy", Bytes(2 * w)));
  const auto refused = held.hold("greedy", Bytes(1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("session greedy"), std::string::npos) << refused.error().message();
  EXPECT_EQ(held.take(other).value().size(), 100u) << "another owner's bytes stay";
  EXPECT_EQ(held.take(first).value().size(), 100u) << "the owner's own held bytes stay too";
  EXPECT_TRUE(held.hold("quiet", Bytes(3 * w + 100))) << "the other owner still has its whole bound";

  HeldChunks empties(time.options(3 * w));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(empties.hold(HeldChunks::kPageOwner, {}));
  const auto fourth = empties.hold(HeldChunks::kPageOwner, {});
  ASSERT_FALSE(fourth);
  EXPECT_NE(fourth.error().message().find("the page's reads"), std::string::npos) << fourth.error().message();
}

// Untaken bytes go kKeep after they came, on the store's own wake-up with no further
// traffic; one wake-up is asked for at a time, never one per chunk.
TEST(HeldChunks, StaleBytesGoOnTheirOwnDeadline) {
  FakeTime time;
  HeldChunks held(time.options());
  const auto old = held.hold("s1", Bytes(4)).value();
  time.now += 10s;
  const auto newer = held.hold("s1", Bytes(2)).value();
  held.hold("s2", Bytes(1)).value();
  ASSERT_EQ(time.asked.size(), 1u);
  EXPECT_EQ(time.asked[0].first, HeldChunks::Time{} + HeldChunks::kKeep);

  time.now = HeldChunks::Time{} + HeldChunks::kKeep - 1ms;
  time.run_due();
  EXPECT_EQ(held.held_bytes(), 7u) << "none due yet";
  time.now += 1ms;
  time.run_due();
  EXPECT_EQ(held.held_bytes(), 3u);
  EXPECT_FALSE(held.take(old));
  ASSERT_EQ(time.asked.size(), 1u) << "asked again for the next one due";
  EXPECT_EQ(time.asked[0].first, HeldChunks::Time{} + 10s + HeldChunks::kKeep);
  EXPECT_TRUE(held.take(newer));
  time.now += 10s;
  time.run_due();
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_TRUE(time.asked.empty()) << "nothing held, nothing to wake for";
  EXPECT_EQ(held.owner_weight("s2"), 0u);
}

// A pinned ref waits for its write whatever its age and whatever is released; taking it
// gives the bytes once, and a pin dropped untaken frees them. A refused chunk's ref fails
// with its reason wherever it is used.
TEST(HeldChunks, PinnedRefsStayWithTheirWriteAndRefusalsCarryTheirReason) {
  FakeTime time;
  HeldChunks held(time.options());
  const auto ref = held.hold("s1", Bytes{7, 8}).value();
  auto pinned = held.pin(ref);
  ASSERT_TRUE(pinned);
  EXPECT_FALSE(held.pin(ref)) << "pinned once";
  EXPECT_FALSE(held.take(ref)) << "the write has it";
  const std::uint64_t refs[] = {ref};
  held.release(refs);
  time.now += 2 * HeldChunks::kKeep;
  time.run_due();
  held.drop_stale();
  EXPECT_EQ(pinned->take().value(), (Bytes{7, 8}));
  EXPECT_FALSE(pinned->take());
  EXPECT_EQ(held.owner_weight("s1"), 0u);

  {
    auto unrun = held.pin(held.hold("s1", Bytes(5)).value());
    EXPECT_EQ(held.held_bytes(), 5u);
  }
  EXPECT_EQ(held.held_bytes(), 0u) << "a pin dropped untaken frees its bytes";

  for (const bool by_pin : {false, true}) {
    const auto refusal = held.hold_refusal("s1", "transfer 4 failed: too much");
    const auto used = by_pin ? held.pin(refusal).error() : held.take(refusal).error();
    EXPECT_EQ(used.message(), "transfer 4 failed: too much");
    EXPECT_FALSE(held.take(refusal)) << "used up";
  }
  held.release(std::span<const std::uint64_t>{});
  EXPECT_EQ(held.owner_weight("s1"), 0u);
}

}  // namespace
}  // namespace kestrova::shell
