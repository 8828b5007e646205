/*
 * Runs one io_context on several worker threads; destruction stops it, so handlers still queued
 * don't run, and then joins the workers.
 */
#include "kestrova/commands/async_runtime.hpp"

#include <algorithm>

namespace kestrova::commands {

AsyncRuntime::AsyncRuntime(std::size_t threads) : work_(io_.get_executor()) {
  // hardware_concurrency() may return 0 when unknown; the clamp makes that 2.
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
  threads = std::max<std::size_t>(threads, 2);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace kestrova::commands
