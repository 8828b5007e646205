#include "kestrova/shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrova::shell {
namespace {

// Several threads post numbered closures while the "main thread" drains whenever woken:
// everything runs once, each thread's closures in its own order.
TEST(MainQueue, KeepsEachPostersOrderAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<int> wakes{0};
  MainQueue queue([&] { wakes.fetch_add(1); });

  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  std::size_t ran = 0;
  while (ran < kThreads * kPerThread) ran += queue.drain();
  for (auto& p : posters) p.join();
  EXPECT_EQ(queue.drain(), 0u);

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
  }
  EXPECT_GE(wakes.load(), 1);
}

TEST(MainQueue, WakesOncePerBatchAndDefersReentrantPosts) {
  int wakes = 0;
  std::vector<int> order;
  MainQueue queue([&] { ++wakes; });

  queue.post([&] { order.push_back(1); });
  queue.post([&] {
    order.push_back(2);
    queue.post([&] { order.push_back(4); });  // posted while draining
  });
  queue.post([&] { order.push_back(3); });
  EXPECT_EQ(wakes, 1);

  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 2);  // the re-entrant post asked for another drain
  EXPECT_EQ(queue.drain(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(queue.drain(), 0u);
}

}  // namespace
}  // namespace kestrova::shell
