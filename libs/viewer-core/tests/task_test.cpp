/*
 * Runs coroutines as tasks that return, throw or get aborted, and checks what each handle then
 * gives through join() or take().
 */
#include "kestrova/viewer_core/task.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrova::viewer_core {
namespace {

namespace asio = boost::asio;

// The timer wait is where an abort can take hold.
asio::awaitable<int> sleep_then(int v, std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return v;
}

asio::awaitable<int> fail_with(const char* what) {
  // Suspends once, so the exception comes from a resumed task and not from its first step.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error(what);
}

TEST(Task, JoinGivesTheValueOrWhyThereIsNone) {
  asio::io_context io;
  asio::any_io_executor strand = asio::make_strand(io);
  auto ok = spawn_task(strand, sleep_then(5, std::chrono::milliseconds(1)));
  auto failed = spawn_task(strand, fail_with("boom"));
  // If the abort did not work, run() would block for the whole hour.
  auto aborted = spawn_task(strand, sleep_then(6, std::chrono::hours(1)));
  {
    TaskGuard guard;
    guard.track(aborted.abort_handle());
    // The guard goes out of scope here, aborting what it tracks.
  }
  std::vector<JoinHandle<int>::Outcome> outcomes;
  asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
    outcomes.push_back(co_await ok.join());
    outcomes.push_back(co_await failed.join());
    outcomes.push_back(co_await aborted.join());
  }, asio::detached);
  io.run();
  ASSERT_EQ(outcomes.size(), 3u);
  // Index 0 of an outcome holds the value, index 1 the error.
  EXPECT_EQ(std::get<0>(outcomes[0]), 5);
  EXPECT_EQ(std::get<1>(outcomes[1]).text, "task failed: boom");
  EXPECT_EQ(std::get<1>(outcomes[2]).text, "task was cancelled");
}

TEST(Task, AbortAfterTheEndChangesNothing) {
  asio::io_context io;
  auto h = spawn_task(io.get_executor(), sleep_then(1, std::chrono::milliseconds(0)));
  io.run();
  ASSERT_TRUE(h.finished());
  h.abort();
  // A context that has run out of work stays stopped until restarted; the second run executes
  // anything the late abort may have posted.
  io.restart();
  io.run();
  EXPECT_EQ(std::get<0>(h.take()), 1);
}

}  // namespace
}  // namespace kestrova::viewer_core
