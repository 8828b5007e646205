#include "kestrova/video_forward/page_backlog.hpp"

#include <gtest/gtest.h>

namespace kestrova::video_forward {
namespace {

using V = PageBacklog::Verdict;

using namespace std::chrono_literals;
const PageBacklog::Clock::time_point t0 = PageBacklog::Clock::time_point{} + 1h;

TEST(PageBacklog, FullBacklogDropsToTheNextKeyframeThatFits) {
  PageBacklog backlog(100);
  EXPECT_EQ(backlog.admit(60, true, t0), V::Send);
  EXPECT_EQ(backlog.admit(30, false, t0), V::Send);
  EXPECT_EQ(backlog.admit(20, false, t0), V::DropAndRequest) << "90 waiting, 110 would pass the limit";
  EXPECT_TRUE(backlog.take_streak_start());
  backlog.delivered(60);
  EXPECT_EQ(backlog.admit(5, false, t0 + 1s), V::Drop) << "fits now, but it depends on what was dropped";
  EXPECT_EQ(backlog.admit(90, true, t0 + 2s), V::DropAndRequest) << "the keyframe does not fit: ask again";
  EXPECT_FALSE(backlog.take_streak_start()) << "one streak, logged once";
  backlog.delivered(30);
  EXPECT_EQ(backlog.admit(90, true, t0 + 3s), V::Send);
  EXPECT_EQ(backlog.admit(5, false, t0 + 3s), V::Send);
  EXPECT_EQ(backlog.in_flight(), 95u);
  EXPECT_EQ(backlog.admit(50, false, t0 + 4s), V::DropAndRequest);
  EXPECT_TRUE(backlog.take_streak_start()) << "a new streak";
}

TEST(PageBacklog, AChunkLargerThanTheLimitGoesWhenNothingWaits) {
  PageBacklog backlog(100);
  EXPECT_EQ(backlog.admit(500, true, t0), V::Send);
  EXPECT_EQ(backlog.admit(1, false, t0), V::DropAndRequest);
}

// A page that stays stalled while the host sends keyframe after keyframe (as it does
// when asked): ten seconds at 60 chunks a second ask the host about ten times, not 600.
TEST(PageBacklog, AStalledPageAsksForKeyframesAtMostOnceASecond) {
  PageBacklog backlog(100);
  ASSERT_EQ(backlog.admit(100, true, t0), V::Send);  // never delivered
  int requests = 0;
  for (int i = 0; i < 600; ++i) {
    const auto v = backlog.admit(50, true, t0 + i * 1000ms / 60);
    EXPECT_NE(v, V::Send);
    requests += v == V::DropAndRequest;
  }
  EXPECT_EQ(requests, 10);
}

}  // namespace
}  // namespace kestrova::video_forward
