/*
 * Checks the limits of a backlog of messages waiting for delivery by handing it explicit times, so
 * ages are exact and no test sleeps. Messages enter through try_add and leave oldest first through
 * done, while has_room tells beforehand what try_add will answer.
 */
#include "kestrova/shell/delivery_backlog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrova::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryBacklog::Clock;
const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(DeliveryBacklog, RoomIsBoundByMessagesBytesAndTheOldestsAge) {
  const DeliveryBacklog::Limits limits{.messages = 3, .bytes = 100, .age = 250ms};
  struct Row {
    std::string name;
    std::vector<std::pair<std::size_t, Clock::duration>> waiting;  // bytes, added at t0 + offset
    std::size_t next_bytes;
    Clock::duration now;
    bool room;
  };
  // Limits are inclusive: 40 + 40 + 20 makes exactly 100 bytes and fits, while 60 + 41 makes 101
  // and does not. In the last row the oldest is 251 ms old against a limit of 250.
  const std::vector<Row> rows{
      {"nothing waits: even a message past the byte limit", {}, 500, 0ms, true},
      {"within every limit", {{40, 0ms}, {40, 100ms}}, 20, 200ms, true},
      {"a message too many", {{1, 0ms}, {1, 0ms}, {1, 0ms}}, 1, 0ms, false},
      {"bytes past the limit", {{60, 0ms}}, 41, 0ms, false},
      {"the oldest has waited too long", {{1, 0ms}, {1, 200ms}}, 1, 251ms, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeliveryBacklog backlog(limits);
    for (auto [bytes, at] : row.waiting) ASSERT_TRUE(backlog.try_add(bytes, t0 + at));
    EXPECT_EQ(backlog.has_room(row.next_bytes, t0 + row.now), row.room);
    EXPECT_EQ(backlog.try_add(row.next_bytes, t0 + row.now), row.room);
    // A refused message must leave the count as it was.
    EXPECT_EQ(backlog.messages(), row.waiting.size() + (row.room ? 1 : 0));
  }
}

TEST(DeliveryBacklog, EachDeliveryEndsTheOldest) {
  DeliveryBacklog backlog({.messages = 8, .bytes = 100, .age = 250ms});
  ASSERT_TRUE(backlog.try_add(70, t0));
  ASSERT_TRUE(backlog.try_add(20, t0 + 200ms));
  EXPECT_FALSE(backlog.has_room(1, t0 + 300ms));
  backlog.done();
  EXPECT_EQ(backlog.bytes(), 20u);
  // The remaining message was added at 200 ms, so it is 100 ms old here, and 20 + 80 bytes just
  // reach the limit.
  EXPECT_TRUE(backlog.has_room(80, t0 + 300ms)) << "the age counts from the one now oldest";
  backlog.done();
  backlog.done();  // more ends than messages: nothing goes negative
  EXPECT_EQ(backlog.messages(), 0u);
  EXPECT_EQ(backlog.bytes(), 0u);
}

}  // namespace
}  // namespace kestrova::shell
