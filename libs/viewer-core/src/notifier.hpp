#pragma once
// A condition signal between tasks of one strand: waiters recheck their condition after
// every wake-up, so a notify with nobody waiting is simply lost.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::viewer_core {

class Notifier {
 public:
  explicit Notifier(boost::asio::any_io_executor ex)
      : timer_(std::move(ex), boost::asio::steady_timer::time_point::max()) {}

  void notify() { timer_.cancel(); }

  // Completes at the next notify, or when the waiter itself is cancelled.
  boost::asio::awaitable<void> wait() {
    boost::system::error_code ec;
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

 private:
  boost::asio::steady_timer timer_;
};

// Waits until cancelled: stands in for a branch that is switched off.
inline boost::asio::awaitable<void> wait_forever() {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                              boost::asio::steady_timer::time_point::max());
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace kestrova::viewer_core
