#pragma once
// Posts a job to the main thread and awaits the one value it answers with. The answer
// travels on a queue: the job's copy of the sender going away unanswered (the closure
// dropped, or a backend that lost its callback) closes it, and a late answer after the
// limit finds the receiver gone and is released.
//
// A job that has not started when the limit passes never runs: the caller has been told
// it did not happen, so it must not happen later (a clipboard set after its time-out).
// One that has started by then is awaited once more for as long again.

#include "kestrova/clipboard_sync/main_thread.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::clipboard_sync::detail {

enum class NoAnswer { Dropped, TimedOut };

// `job` runs on the main thread with a callable to answer through (at once or later).
template <class T>
boost::asio::awaitable<std::variant<T, NoAnswer>> ask_main_thread(
    const PostToMain& post, std::function<void(std::function<void(T)>)> job, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  enum Stage : int { Posted, Started, Abandoned };
  auto stage = std::make_shared<std::atomic<int>>(Posted);
  auto [tx, rx] = viewer_core::make_unbounded_queue<T>();
  post([tx = std::move(tx), job = std::move(job), stage]() mutable {
    int expected = Posted;
    if (!stage->compare_exchange_strong(expected, Started)) return;  // given up on: do nothing
    auto answer = [tx = std::move(tx)](T v) { tx.send(std::move(v)); };
    job(std::move(answer));
  });
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  for (int round = 0; round < 2; ++round) {
    auto answered = rx.async_wait_ready(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto expired = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto first = co_await (std::move(answered) || std::move(expired));
    if (first.index() == 0) break;
    int expected = Posted;
    if (round == 1 || stage->compare_exchange_strong(expected, Abandoned)) co_return NoAnswer::TimedOut;
    timer.expires_after(limit);
  }
  if (auto v = rx.try_receive()) co_return std::move(*v);
  co_return NoAnswer::Dropped;
}

}  // namespace kestrova::clipboard_sync::detail
