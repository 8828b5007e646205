/*
 * Checks the pause and the log flag that AcceptBackoff returns for consecutive failures, and that
 * one success resets both.
 */
#include "kestrova/native_ws/accept_backoff.hpp"

#include <gtest/gtest.h>

namespace kestrova::native_ws {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, DoublesToOneSecondLogsOncePerStreakAndStartsOver) {
  AcceptBackoff backoff;
  // Doubling 800 would give 1600, so the sixth pause is held at 1000; the seventh shows that it
  // stays there.
  const milliseconds expected[] = {milliseconds(50),  milliseconds(100), milliseconds(200), milliseconds(400),
                                   milliseconds(800), milliseconds(1000), milliseconds(1000)};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto step = backoff.on_failure();
    EXPECT_EQ(step.pause, expected[i]) << "failure " << i;
    EXPECT_EQ(step.log, i == 0) << "failure " << i;
  }
  backoff.on_success();
  const auto step = backoff.on_failure();
  EXPECT_EQ(step.pause, milliseconds(50));
  EXPECT_TRUE(step.log);
}

}  // namespace
}  // namespace kestrova::native_ws
