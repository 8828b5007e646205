/*
 * Covers order, closing, weighing and cancelled waits of a queue that has copyable senders and one
 * movable receiver. The queue counts as closed once its last sender is gone and its values are
 * taken; sends fail once the receiver is gone.
 */
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::viewer_core {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// What a receiver saw: values in order, and whether it saw the close.
struct Drained {
  std::vector<int> values;
  bool closed = false;
};

// receive() gives an empty optional only after the close, so the loop ends there with every value
// taken.
asio::awaitable<void> drain(QueueReceiver<int>& rx, Drained& out) {
  while (auto v = co_await rx.receive()) out.values.push_back(*v);
  out.closed = true;
}

TEST(UnboundedQueue, ValuesFromAnotherThreadArriveInOrderThenClose) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_queue<int>();
  Drained got;
  asio::co_spawn(io, drain(rx, got), asio::detached);
  // The thread must own the only sender. One left behind in the test would keep the queue open,
  // and io.run() would never return.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 10000; ++i) tx.send(i);
    // Dropping the last sender closes the queue once it is drained.
    auto gone = std::move(tx);
  });
  io.run();
  producer.join();
  ASSERT_TRUE(got.closed);
  ASSERT_EQ(got.values.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(got.values[i], i);
}

TEST(UnboundedQueue, ClosesOnlyWhenEverySenderIsGoneAndItIsEmpty) {
  auto [tx, rx] = make_unbounded_queue<int>();
  // A copy counts as a sender of its own, so dropping the first one closes nothing.
  auto tx2 = tx;
  tx.send(1);
  { auto drop = std::move(tx); }
  EXPECT_FALSE(rx.closed());
  { auto drop = std::move(tx2); }
  EXPECT_FALSE(rx.closed()) << "a value is still waiting";
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(rx.closed());
}

TEST(UnboundedQueue, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = make_unbounded_queue<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(queued));
  EXPECT_FALSE(tx.receiver_gone());
  // A receiver moved elsewhere is still there.
  auto moved = std::move(rx);
  EXPECT_TRUE(tx.send(std::make_shared<int>(2)));
  { auto drop = std::move(moved); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_EQ(queued.use_count(), 1) << "values nobody can take any more are released";
  auto late = std::make_shared<int>(3);
  EXPECT_FALSE(tx.send(late));
  // The refused value was not kept: only the local pointer still owns it.
  EXPECT_EQ(late.use_count(), 1);
}

// A weighed queue tells its senders what waits: sends add, receives and a gone receiver
// take away, and an edit of what waits is weighed again.
TEST(UnboundedQueue, AWeighedQueueTellsItsSendersWhatWaits) {
  auto [tx, rx] = make_unbounded_queue<std::string>([](const std::string& v) { return v.size(); });
  EXPECT_TRUE(tx.send("abc"));
  EXPECT_TRUE(tx.send("de"));
  EXPECT_EQ(tx.waiting_weight(), 5u);
  EXPECT_EQ(rx.try_receive(), "abc");
  EXPECT_EQ(tx.waiting_weight(), 2u);
  rx.edit_waiting([](auto& waiting) { waiting.push_front("back again"); });
  // "back again" weighs 10 and the remaining "de" weighs 2.
  EXPECT_EQ(tx.waiting_weight(), 12u);
  rx = make_unbounded_queue<std::string>().second;  // the first receiver goes
  EXPECT_EQ(tx.waiting_weight(), 0u);
  auto [plain_tx, plain_rx] = make_unbounded_queue<std::string>();
  EXPECT_TRUE(plain_tx.send("abc"));
  // Without a weight function the total stays 0, even though a value is waiting.
  EXPECT_EQ(plain_tx.waiting_weight(), 0u);
}

TEST(UnboundedQueue, CancelledWaitTakesNothingAndTheReceiverLivesOn) {
  asio::io_context io;
  auto q = make_unbounded_queue<int>();
  auto& tx = q.first;
  auto& rx = q.second;
  bool timer_won = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io, std::chrono::milliseconds(5));
    // The operator cancels whichever side loses; index 1 means that the timer finished first.
    auto r = co_await (rx.async_wait_ready() || t.async_wait(asio::use_awaitable));
    timer_won = r.index() == 1;
  }, asio::detached);
  io.run();
  ASSERT_TRUE(timer_won);
  // A later attempt borrows the same receiver and sees the value sent meanwhile.
  tx.send(7);
  io.restart();
  std::optional<int> v;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { v = co_await rx.receive(); }, asio::detached);
  io.run();
  EXPECT_EQ(v, 7);
}

TEST(UnboundedQueue, AParkedReceiverKeepsTheRuntimeRunning) {
  asio::io_context io;
  auto q = make_unbounded_queue<int>();
  auto& tx = q.first;
  auto& rx = q.second;
  // Written on the runner thread and read on this one, hence atomic.
  std::atomic<bool> parked{false};
  std::optional<int> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    parked = true;
    got = co_await rx.receive();
  }, asio::detached);
  std::thread runner([&] { io.run(); });
  while (!parked) std::this_thread::yield();
  // The flag is set just before the receive, so this pause gives the coroutine time to suspend. If
  // a suspended receiver did not count as work, run() would return here and 42 would never be
  // taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  tx.send(42);
  runner.join();
  EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace kestrova::viewer_core
