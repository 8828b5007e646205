// The core's held chunks: each ref is taken once; what the page leaves untaken goes after a
// while, and past the byte bound the oldest go first, the newest never.

#include "kestrova/shell/held_chunks.hpp"

#include <gtest/gtest.h>

namespace kestrova::shell {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  HeldChunks::Clock fn() {
    return [this] { return now; };
  }
};

TEST(HeldChunks, EachRefIsTakenOnce) {
  HeldChunks held;
  const auto a = held.hold(Bytes{1, 2});
  const auto b = held.hold(Bytes{3});
  EXPECT_NE(a, b);
  EXPECT_EQ(held.held_bytes(), 3u);
  EXPECT_EQ(held.take(b).value(), Bytes{3});
  EXPECT_EQ(held.take(a).value(), (Bytes{1, 2}));
  EXPECT_FALSE(held.take(a));
  EXPECT_EQ(held.held_bytes(), 0u);
}

TEST(HeldChunks, UntakenChunksGoAfterAWhileAndTheOldestGoFirstPastTheBound) {
  FakeClock clock;
  HeldChunks held(clock.fn(), 10);
  const auto old = held.hold(Bytes(4));
  clock.now += HeldChunks::kKeep - 1s;
  const auto kept = held.hold(Bytes(4));
  EXPECT_TRUE(held.take(old)) << "not yet stale";
  const auto again = held.hold(Bytes(4));
  clock.now += 2s;
  const auto fresh = held.hold(Bytes(1));
  EXPECT_EQ(held.held_bytes(), 9u) << "kept, again and fresh: none stale yet";

  // Past the bound the oldest goes, and a chunk larger than the bound alone is still held.
  const auto big = held.hold(Bytes(20));
  EXPECT_FALSE(held.take(kept));
  EXPECT_FALSE(held.take(again));
  EXPECT_FALSE(held.take(fresh));
  EXPECT_EQ(held.take(big).value().size(), 20u);

  // Untaken for kKeep: gone when the next chunk comes.
  const auto stale = held.hold(Bytes(1));
  clock.now += HeldChunks::kKeep;
  held.hold(Bytes(1));
  const auto missing = held.take(stale);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no held chunk"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::shell
