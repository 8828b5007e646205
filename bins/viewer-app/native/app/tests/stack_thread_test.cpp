/*
 * Checks that run_with_stack runs a callable on another thread with at least the requested stack,
 * and that an exception or a failed thread start comes back as an error value.
 */
#include "kestrova/app/stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace kestrova::app {
namespace {

TEST(StackThread, RunsOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  std::thread::id where;
  auto done = run_with_stack(kContextStackBytes, [&] {
    where = std::this_thread::get_id();
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda; stack then stays 0 and the size check at the end
    // fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(StackThread, ReportsFailures) {
  auto thrown = run_with_stack(kContextStackBytes, [] { throw std::runtime_error("bad version"); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().is(StackThreadError::Thrown));
  EXPECT_EQ(thrown.error().message(), "bad version");

  // No system gives a thread an address-space-sized stack.
  auto spawn = run_with_stack(std::size_t{1} << 62, [] {});
  ASSERT_FALSE(spawn);
  EXPECT_TRUE(spawn.error().is(StackThreadError::Spawn));
}

}  // namespace
}  // namespace kestrova::app
