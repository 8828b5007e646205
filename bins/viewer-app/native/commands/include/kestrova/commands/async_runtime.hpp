#pragma once
// The asynchronous runtime the command tasks, session tasks and the frame server run on:
// one io_context driven by a few worker threads, kept busy until the runtime is dropped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace kestrova::commands {

class AsyncRuntime {
 public:
  // At least two threads; 0 picks one per core, up to four.
  explicit AsyncRuntime(std::size_t threads = 0);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrova::commands
