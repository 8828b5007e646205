// The choice of the stream that fills the next packet: strict order between classes,
// round robin inside one, the in-flight allowance of the lower classes, and no starvation.

#include "send_scheduler.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::transport::detail {
namespace {

using P = SendPriority;
using Ready = SendScheduler::Ready;

TEST(SendScheduler, PicksByClassThenInTurn) {
  struct Row {
    std::string name;
    std::vector<Ready> ready;
    bool under_allowance = true;
    std::vector<std::optional<std::int64_t>> picks;  // successive picks with the same ready set
  };
  const std::vector<Row> rows = {
      {.name = "interactive ahead of earlier-opened bulk and normal",
       .ready = {{4, P::Bulk}, {8, P::Normal}, {12, P::Interactive}},
       .picks = {12, 12, 12}},
      {.name = "normal ahead of bulk", .ready = {{4, P::Bulk}, {8, P::Normal}}, .picks = {8, 8}},
      {.name = "round robin inside a class",
       .ready = {{4, P::Bulk}, {8, P::Bulk}, {12, P::Bulk}},
       .picks = {4, 8, 12, 4}},
      {.name = "over the allowance the lower classes wait for acknowledgements",
       .ready = {{4, P::Bulk}, {8, P::Normal}},
       .under_allowance = false,
       .picks = {std::nullopt, std::nullopt}},
      {.name = "over the allowance interactive still goes",
       .ready = {{0, P::Interactive}, {4, P::Bulk}},
       .under_allowance = false,
       .picks = {0, 0}},
      {.name = "nothing ready", .ready = {}, .picks = {std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SendScheduler scheduler;
    for (std::size_t i = 0; i < row.picks.size(); ++i) {
      EXPECT_EQ(scheduler.pick(row.ready, row.under_allowance), row.picks[i]) << "pick " << i;
    }
  }
}

// Higher classes that always have data leave each lower class one write in every
// kPassOverLimit + 1, also while the lower ones are over their allowance.
TEST(SendScheduler, LowerClassesProgressBehindBusyHigherOnes) {
  const std::vector<Ready> ready = {{0, P::Interactive}, {4, P::Bulk}, {8, P::Normal}};
  for (const bool under : {true, false}) {
    SCOPED_TRACE(under ? "under the allowance" : "over the allowance");
    SendScheduler scheduler;
    std::map<std::int64_t, std::size_t> served;
    std::map<std::int64_t, std::size_t> longest_wait, waited;
    constexpr std::size_t kPicks = 2000;
    for (std::size_t i = 0; i < kPicks; ++i) {
      const auto id = scheduler.pick(ready, under);
      ASSERT_TRUE(id.has_value());
      ++served[*id];
      for (const auto& r : ready) {
        waited[r.id] = r.id == *id ? 0 : waited[r.id] + 1;
        longest_wait[r.id] = std::max(longest_wait[r.id], waited[r.id]);
      }
    }
    EXPECT_GT(served[0], kPicks / 2) << "interactive keeps most of the connection";
    // Each waits out its limit, and at most one turn of the other starved class.
    EXPECT_LE(longest_wait[8], SendScheduler::kPassOverLimit + 1);
    EXPECT_LE(longest_wait[4], SendScheduler::kPassOverLimit + 1);
    EXPECT_GT(served[4], 0u);
    EXPECT_GT(served[8], 0u);
  }
}

// A class that waited only for its allowance, with nobody else sending, is not owed a turn.
TEST(SendScheduler, WaitingForTheAllowanceAloneEarnsNoTurn) {
  SendScheduler scheduler;
  const std::vector<Ready> bulk = {{4, P::Bulk}};
  for (std::size_t i = 0; i < 3 * SendScheduler::kPassOverLimit; ++i) {
    ASSERT_EQ(scheduler.pick(bulk, false), std::nullopt);
  }
  const std::vector<Ready> both = {{0, P::Interactive}, {4, P::Bulk}};
  EXPECT_EQ(scheduler.pick(both, false), 0);
}

TEST(SendScheduler, AllowanceIsTwiceTheBandwidthDelayProductWithAFloor) {
  struct Row {
    std::string name;
    std::uint64_t rate = 0;     // bytes per second
    std::uint64_t min_rtt = 0;  // ns
    std::uint64_t expected = 0;
  };
  const std::vector<Row> rows = {
      {.name = "no sample yet", .rate = 0, .min_rtt = UINT64_MAX, .expected = SendScheduler::kAllowanceFloor},
      {.name = "no round trip yet", .rate = 1'000'000, .min_rtt = UINT64_MAX,
       .expected = SendScheduler::kAllowanceFloor},
      {.name = "loopback: the floor", .rate = 200'000'000, .min_rtt = 100'000,
       .expected = SendScheduler::kAllowanceFloor},
      {.name = "10 MB/s over 50 ms", .rate = 10'000'000, .min_rtt = 50'000'000, .expected = 1'000'000},
      {.name = "absurd figures do not wrap", .rate = UINT64_MAX / 2, .min_rtt = 10'000'000'000,
       .expected = SendScheduler::kAllowanceCeiling},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SendScheduler::allowance(row.rate, row.min_rtt), row.expected);
  }
}

}  // namespace
}  // namespace kestrova::transport::detail
