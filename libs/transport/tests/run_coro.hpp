#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace kestrova::transport::test {

// Runs ready handlers on `io` until the coroutine completes and returns its result.
// Throws when it is stuck (nothing left to run), so a lost wake-up fails the test
// instead of hanging it.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  while (!out && !failure) {
    io.restart();
    if (io.poll() == 0) break;
  }
  if (failure) std::rethrow_exception(failure);
  if (!out) throw std::logic_error("coroutine is stuck");
  return std::move(*out);
}

}  // namespace kestrova::transport::test
