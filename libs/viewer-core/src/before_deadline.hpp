#pragma once
// Races one step with a timer: whichever ends first decides, and the other is cancelled
// before the caller goes on, so a late timer can never act on a step that already ended.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

namespace kestrova::viewer_core {

// The step's value, or nothing when `limit` passed first (the step is then cancelled).
template <class T>
boost::asio::awaitable<std::optional<T>> before_deadline(boost::asio::awaitable<T> step,
                                                         std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto expiry = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  auto first = co_await (std::move(step) || std::move(expiry));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace kestrova::viewer_core
