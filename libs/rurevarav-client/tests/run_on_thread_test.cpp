#include "run_on_thread.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace kestrova::rurevarav {
namespace {

namespace asio = boost::asio;

// The thread lets go of what the call holds before the caller gets the result: a caller
// (or a process that ends right after) finds nothing of the call still alive there.
TEST(RunOnThread, WhatTheCallHeldIsGoneWhenTheResultArrives) {
  for (int round = 0; round < 50; ++round) {
    asio::io_context ioc;
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    int got = 0;
    long still_held = -1;
    detail::run_on_thread<int>([held = std::move(held)](const std::atomic<bool>&) { return *held; },
                               [] { return -1; },
                               asio::bind_executor(ioc, [&](int result) {
                                 got = result;
                                 still_held = watch.use_count();
                               }));
    ioc.run();
    ASSERT_EQ(got, 7);
    ASSERT_EQ(still_held, 0) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrova::rurevarav
