/*
 * Tests the bounded queue between frame senders and their receiver. A sender first reserves a
 * place, then sends through it, so a full queue shows at the reservation and not at the send.
 */
#include "kestrova/native_ws/frame_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrova::native_ws {
namespace {

TEST(FrameQueue, ReservationsCountAgainstCapacityAndUnsentPlacesReturn) {
  int wakes = 0;
  auto [sender, receiver] = make_frame_queue(2, [&] { ++wakes; });
  auto a = sender.try_reserve();
  auto b = sender.try_reserve();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sender.try_reserve()) << "two places reserved, none free";
  b.reset();  // given back unsent
  auto c = sender.try_reserve();
  ASSERT_TRUE(c);
  // Sending consumes the reservation, hence the move; each send wakes the receiver's side once.
  std::move(*a).send({1});
  std::move(*c).send({2});
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(sender.try_reserve()) << "two messages waiting";
  EXPECT_EQ(receiver.try_pop(), FrameMessage{1});
  // One pop frees one place. The reservation made here is a temporary and goes back unsent, so
  // just message 2 remains.
  EXPECT_TRUE(sender.try_reserve());
  EXPECT_EQ(receiver.try_pop(), FrameMessage{2});
  EXPECT_FALSE(receiver.try_pop());
}

TEST(FrameQueue, ClosedWhenTheReceiverGoes) {
  auto pair = make_frame_queue(2, nullptr);
  FrameSender sender = pair.first;
  auto place = sender.try_reserve();
  { auto gone = std::move(pair.second); }
  EXPECT_FALSE(sender.try_reserve());
  std::move(*place).send({7});  // a place reserved before the close still "sends", into nothing
  EXPECT_TRUE(sender.same_queue(pair.first));
  // Equal capacity does not make two queues the same; identity counts.
  EXPECT_FALSE(sender.same_queue(make_frame_queue(2, nullptr).first));
}

TEST(FrameQueue, ManyProducersLoseNothing) {
  auto [sender, receiver] = make_frame_queue(2, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::jthread> producers;
  std::atomic<int> sent{0};
  for (int i = 0; i < 4; ++i) {
    producers.emplace_back([&, s = sender] {
      while (!stop) {
        if (auto place = s.try_reserve()) {
          std::move(*place).send({1});
          ++sent;
        }
      }
    });
  }
  int received = 0;
  // With two places for four producers, reservations often fail and are retried, so popping must
  // go on for them to progress.
  while (received < 2000) {
    if (receiver.try_pop()) ++received;
  }
  stop = true;
  // Clearing joins the threads. Only then is the sent count final and the last drain sure to see
  // every message.
  producers.clear();
  while (receiver.try_pop()) ++received;
  EXPECT_EQ(received, sent.load());
}

}  // namespace
}  // namespace kestrova::native_ws
