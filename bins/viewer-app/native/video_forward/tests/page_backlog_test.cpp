#include "kestrova/video_forward/page_backlog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::video_forward {
namespace {

using V = PageBacklog::Verdict;

using namespace std::chrono_literals;
const PageBacklog::Clock::time_point t0 = PageBacklog::Clock::time_point{} + 1h;
// Bound by bytes alone unless a case says otherwise.
PageBacklog::Limits bytes_only(std::size_t bytes) { return {.messages = 1000, .bytes = bytes, .age = 1h}; }

TEST(PageBacklog, FullBacklogDropsToTheNextKeyframeThatFits) {
  PageBacklog backlog(bytes_only(100));
  EXPECT_EQ(backlog.admit(60, true, t0), V::Send);
  EXPECT_EQ(backlog.admit(30, false, t0), V::Send);
  EXPECT_EQ(backlog.admit(20, false, t0), V::DropAndRequest) << "90 waiting, 110 would pass the limit";
  EXPECT_TRUE(backlog.take_streak_start());
  backlog.delivered();
  EXPECT_EQ(backlog.admit(5, false, t0 + 1s), V::DropAndRequest)
      << "fits now, but it depends on what was dropped: the page is ready for a keyframe";
  EXPECT_EQ(backlog.admit(5, false, t0 + 1500ms), V::Drop) << "asked within the second already";
  EXPECT_EQ(backlog.admit(90, true, t0 + 2s), V::DropAndRequest) << "the keyframe does not fit: ask again";
  EXPECT_FALSE(backlog.take_streak_start()) << "one streak, logged once";
  backlog.delivered();
  EXPECT_EQ(backlog.admit(90, true, t0 + 3s), V::Send);
  EXPECT_EQ(backlog.admit(5, false, t0 + 3s), V::Send);
  EXPECT_EQ(backlog.in_flight(), 95u);
  EXPECT_EQ(backlog.admit(50, false, t0 + 4s), V::DropAndRequest);
  EXPECT_TRUE(backlog.take_streak_start()) << "a new streak";
}

TEST(PageBacklog, AChunkLargerThanTheLimitGoesWhenNothingWaits) {
  PageBacklog backlog(bytes_only(100));
  EXPECT_EQ(backlog.admit(500, true, t0), V::Send);
  EXPECT_EQ(backlog.admit(1, false, t0), V::DropAndRequest);
}

// A page that stays stalled while the host sends keyframe after keyframe (as it does
// when asked): ten seconds at 60 chunks a second ask the host about ten times, not 600.
TEST(PageBacklog, AStalledPageAsksForKeyframesAtMostOnceASecond) {
  PageBacklog backlog(bytes_only(100));
  ASSERT_EQ(backlog.admit(100, true, t0), V::Send);  // never delivered
  int requests = 0;
  for (int i = 0; i < 600; ++i) {
    const auto v = backlog.admit(50, true, t0 + i * 1000ms / 60);
    EXPECT_NE(v, V::Send);
    requests += v == V::DropAndRequest;
  }
  EXPECT_EQ(requests, 10);
}

// The page stops running messages (a blocked main thread): at most a few frames or a
// quarter second wait, whatever their size; when it runs them again, the next keyframe
// it is sent comes on request and the pictures after it go on.
TEST(PageBacklog, AStoppedPageHoldsFewFramesAndResumesAtARequestedKeyframe) {
  struct Row {
    std::string name;
    PageBacklog::Limits limits;
    std::size_t frames_held;
  };
  const std::vector<Row> rows{
      {"bound by frames", {.messages = 4, .bytes = 1 << 30, .age = 1h}, 4},
      {"bound by age", {.messages = 1000, .bytes = 1 << 30, .age = 250ms}, 8},  // 30 fps: 0..250 ms
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PageBacklog backlog(row.limits);
    int requests = 0;
    auto at = t0;
    for (int i = 0; i < 300; ++i, at += 33ms) {
      const auto v = backlog.admit(1000, i % 100 == 0, at);
      requests += v == V::DropAndRequest;
    }
    EXPECT_EQ(backlog.frames_in_flight(), row.frames_held);
    EXPECT_LE(requests, 11) << "ten seconds stalled ask about once a second";
    while (backlog.frames_in_flight() > 0) backlog.delivered();
    at += 1s;
    EXPECT_EQ(backlog.admit(1000, false, at), V::DropAndRequest) << "running again, nothing decodable yet";
    EXPECT_EQ(backlog.admit(1000, true, at + 60ms), V::Send) << "the keyframe asked for";
    EXPECT_EQ(backlog.admit(1000, false, at + 90ms), V::Send);
  }
}

}  // namespace
}  // namespace kestrova::video_forward
