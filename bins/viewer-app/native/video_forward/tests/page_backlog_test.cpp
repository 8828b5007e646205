#include "kestrova/video_forward/page_backlog.hpp"

#include <gtest/gtest.h>

namespace kestrova::video_forward {
namespace {

using V = PageBacklog::Verdict;

TEST(PageBacklog, FullBacklogDropsToTheNextKeyframeThatFits) {
  PageBacklog backlog(100);
  EXPECT_EQ(backlog.admit(60, true), V::Send);
  EXPECT_EQ(backlog.admit(30, false), V::Send);
  EXPECT_EQ(backlog.admit(20, false), V::DropAndRequest) << "90 waiting, 110 would pass the limit";
  EXPECT_TRUE(backlog.take_streak_start());
  backlog.delivered(60);
  EXPECT_EQ(backlog.admit(5, false), V::Drop) << "fits now, but it depends on what was dropped";
  EXPECT_EQ(backlog.admit(90, true), V::DropAndRequest) << "the keyframe does not fit: ask again";
  EXPECT_FALSE(backlog.take_streak_start()) << "one streak, logged once";
  backlog.delivered(30);
  EXPECT_EQ(backlog.admit(90, true), V::Send);
  EXPECT_EQ(backlog.admit(5, false), V::Send);
  EXPECT_EQ(backlog.in_flight(), 95u);
  EXPECT_EQ(backlog.admit(50, false), V::DropAndRequest);
  EXPECT_TRUE(backlog.take_streak_start()) << "a new streak";
}

TEST(PageBacklog, AChunkLargerThanTheLimitGoesWhenNothingWaits) {
  PageBacklog backlog(100);
  EXPECT_EQ(backlog.admit(500, true), V::Send);
  EXPECT_EQ(backlog.admit(1, false), V::DropAndRequest);
}

}  // namespace
}  // namespace kestrova::video_forward
