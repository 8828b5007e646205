/*
 * Feeds a series of path counters to one `NetStatsBaseline` and checks the round trip time and
 * loss percentage it reports for each.
 */
#include "kestrova/viewer_core/net_stats.hpp"

#include <gtest/gtest.h>

namespace kestrova::viewer_core {
namespace {

using namespace std::chrono_literals;

TEST(NetStats, EachSampleReportsAgainstThePreviousOne) {
  struct Step {
    const char* name;
    PathCounters counters;
    std::optional<ViewerEvent::NetStats> expect;
  } steps[] = {
      {"first sample only sets the baseline", {20ms, 5, 100}, std::nullopt},
      {"2 of 50 lost", {1500ms + 250us, 7, 150}, ViewerEvent::NetStats{1500.25, 4.0}},
      {"nothing sent: no loss, still reported", {3ms, 7, 150}, ViewerEvent::NetStats{3.0, 0.0}},
      // Counters of another connection (after a path switch) can be lower.
      {"lost below the baseline counts as none", {3ms, 2, 160}, ViewerEvent::NetStats{3.0, 0.0}},
      {"sent below the baseline", {3ms, 9, 10}, ViewerEvent::NetStats{3.0, 0.0}},
      {"all lost", {3ms, 19, 20}, ViewerEvent::NetStats{3.0, 100.0}},
  };
  // Shared by all steps, so their order matters. From 5 lost of 100 to 7 of 150 is 2 of 50, or 4
  // percent. The step with fewer sent still moves the baseline to 9 and 10, so the last one sees
  // 10 lost of 10.
  NetStatsBaseline b;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto got = b.sample(s.counters);
    ASSERT_EQ(got.has_value(), s.expect.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->rtt_ms, s.expect->rtt_ms);
      EXPECT_DOUBLE_EQ(got->loss_pct, s.expect->loss_pct);
    }
  }
}

}  // namespace
}  // namespace kestrova::viewer_core
