#pragma once
// Runs one blocking call on a thread of its own and completes the asynchronous
// operation on the caller's executor with its result. Cancelling the operation
// sets the flag the call is given; the call decides how soon it stops.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrova::rurevarav::detail {

// `call(const std::atomic<bool>& cancelled) -> R`; `on_no_thread() -> R` answers
// when no thread can be started.
template <class R, class Call, class NoThread, class Token>
auto run_on_thread(Call call, NoThread on_no_thread, Token&& token) {
  namespace asio = boost::asio;
  return asio::async_initiate<Token, void(R)>(
      [](auto handler, Call call, NoThread on_no_thread) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([cancelled](asio::cancellation_type) { cancelled->store(true); });
        }
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto ex = work.get_executor();

        // Hands the result back on the caller's executor, where the slot is also used.
        auto complete = [](auto handler, R result) {
          asio::get_associated_cancellation_slot(handler).clear();
          std::move(handler)(std::move(result));
        };

        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        try {
          std::thread([call = std::move(call), cancelled, work = std::move(work), shared_handler,
                       complete]() mutable {
            // What the call holds goes before the caller hears of it: a caller that sees the
            // result (and a process that ends right after) finds nothing still held here.
            std::optional<R> result;
            {
              auto running = std::move(call);
              result.emplace(running(*cancelled));
            }
            auto ex = work.get_executor();
            asio::post(ex, [shared_handler, complete, result = std::move(*result)]() mutable {
              complete(std::move(*shared_handler), std::move(result));
            });
            work.reset();
          }).detach();
        } catch (const std::system_error&) {
          asio::post(ex, [shared_handler, complete, result = on_no_thread()]() mutable {
            complete(std::move(*shared_handler), std::move(result));
          });
        }
      },
      token, std::move(call), std::move(on_no_thread));
}

}  // namespace kestrova::rurevarav::detail
