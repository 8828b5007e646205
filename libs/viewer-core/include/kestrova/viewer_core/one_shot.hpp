#pragma once
// A one-shot hand-off of one value between two tasks of the same strand. Dropping the
// sender without sending tells the receiver that nothing will come.

#include "kestrova/viewer_core/task.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace kestrova::viewer_core {

namespace detail {
template <class T>
struct OneShotState {
  explicit OneShotState(boost::asio::any_io_executor ex) : done(std::move(ex)) {}
  std::optional<T> value;
  bool receiver_gone = false;
  Latch done;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    release();
    state_ = std::move(o.state_);
    return *this;
  }
  ~OneShotSender() { release(); }

  // Hands the value over; gives it back when the receiver is gone.
  std::optional<T> send(T value) && {
    auto s = std::move(state_);
    if (s->receiver_gone) return value;
    s->value.emplace(std::move(value));
    s->done.fire();
    return std::nullopt;
  }

 private:
  void release() {
    if (state_) state_->done.fire();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (state_) state_->receiver_gone = true;
  }

  // The value, or nothing when the sender was dropped without sending.
  boost::asio::awaitable<std::optional<T>> receive() && {
    // Marks the receiver gone however the wait ends, aborted included.
    struct Gone {
      std::shared_ptr<detail::OneShotState<T>> s;
      ~Gone() { s->receiver_gone = true; }
    } gone{std::move(state_)};
    co_await gone.s->done.wait();
    co_return std::move(gone.s->value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(boost::asio::any_io_executor ex) {
  auto s = std::make_shared<detail::OneShotState<T>>(std::move(ex));
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace kestrova::viewer_core
