#pragma once
// An unbounded first-in-first-out queue between threads: any number of senders, one
// receiver that waits asynchronously. Owned by whoever runs sessions; a session attempt
// borrows the receiver, so values not yet taken survive into the next attempt.
//
//   auto [tx, rx] = make_unbounded_queue<InputEvent>();
//   tx.send(ev);                                  // from any thread, never waits
//   while (auto v = co_await rx.receive()) ...;   // nullopt once closed and drained
//
// The queue counts as closed when every sender has been dropped and it is empty. Once
// the receiver is gone, sends fail and drop their value. A queue made with a weigh
// function tells its senders what the values waiting weigh (bytes, say), so that a sender
// can hold back while the receiver falls behind; the queue itself still never refuses.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::viewer_core {

namespace detail {

// A parked receiver: completes its handler on the handler's own executor.
class QueueWaiter {
 public:
  virtual ~QueueWaiter() = default;
  virtual void complete(boost::system::error_code ec) = 0;
};

template <class Handler>
class QueueWaiterFor final : public QueueWaiter {
 public:
  explicit QueueWaiterFor(Handler h)
      : handler_(std::move(h)),
        work_(boost::asio::prefer(
            boost::asio::get_associated_executor(handler_, boost::asio::system_executor()),
            boost::asio::execution::outstanding_work.tracked)) {}

  void complete(boost::system::error_code ec) override {
    auto ex = boost::asio::get_associated_executor(handler_, boost::asio::system_executor());
    boost::asio::post(ex, [h = std::move(handler_), ec]() mutable { std::move(h)(ec); });
  }

 private:
  Handler handler_;
  decltype(boost::asio::prefer(
      boost::asio::get_associated_executor(std::declval<Handler&>(),
                                           boost::asio::system_executor()),
      boost::asio::execution::outstanding_work.tracked)) work_;
};

template <class T>
class QueueState {
 public:
  using Weigh = std::size_t (*)(const T&);
  explicit QueueState(Weigh weigh = nullptr) : weigh_(weigh) {}

  bool push(T value) {
    std::unique_ptr<QueueWaiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      if (weigh_) weight_ += weigh_(value);
      items_.push_back(std::move(value));
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete({});
    return true;
  }

  // Values still queued go with the receiver; later sends fail.
  void drop_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(items_);
    weight_ = 0;
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::unique_ptr<QueueWaiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete({});
  }

  // A value, or nothing when the queue is empty (closed or not).
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    if (weigh_) weight_ -= weigh_(v);
    return v;
  }

  bool ready() const {
    std::lock_guard lock(mutex_);
    return !items_.empty() || senders_ == 0;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return items_.empty() && senders_ == 0;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // What the values waiting weigh; 0 without a weigh function.
  std::size_t weight() const {
    std::lock_guard lock(mutex_);
    return weight_;
  }

  template <class F>
  void edit_waiting(F&& edit) {
    std::lock_guard lock(mutex_);
    std::forward<F>(edit)(items_);
    if (!weigh_) return;
    weight_ = 0;
    for (const auto& v : items_) weight_ += weigh_(v);
  }

  // Parks the handler until the queue holds a value or closes; completes at once if
  // it already does. A cancelled wait completes with operation_aborted and takes nothing.
  template <class Handler>
  void park(Handler handler, std::shared_ptr<QueueState> self) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::unique_ptr<QueueWaiter> now;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      auto w = std::make_unique<QueueWaiterFor<Handler>>(std::move(handler));
      if (!items_.empty() || senders_ == 0) {
        now = std::move(w);
      } else {
        waiter_ = std::move(w);
        ticket = ++ticket_;
      }
    }
    if (now) {
      now->complete({});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([self = std::move(self), ticket](boost::asio::cancellation_type) {
        std::unique_ptr<QueueWaiter> w;
        {
          std::lock_guard lock(self->mutex_);
          if (self->ticket_ == ticket) w = std::move(self->waiter_);
        }
        if (w) w->complete(boost::asio::error::operation_aborted);
      });
    }
  }

 private:
  const Weigh weigh_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::size_t weight_ = 0;
  std::size_t senders_ = 1;
  std::unique_ptr<QueueWaiter> waiter_;
  std::uint64_t ticket_ = 0;
  bool receiver_gone_ = false;
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  QueueSender(const QueueSender& o) : state_(o.state_) {
    if (state_) state_->add_sender();
  }
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~QueueSender() {
    if (state_) state_->drop_sender();
  }

  // Never waits: the queue has no bound. False (the value dropped) once the receiver is gone.
  bool send(T value) const { return state_->push(std::move(value)); }
  bool receiver_gone() const { return state_->receiver_gone(); }
  // What the values sent and not yet received weigh (see make_unbounded_queue).
  std::size_t waiting_weight() const { return state_->weight(); }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~QueueReceiver() { release(); }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;

  std::optional<T> try_receive() { return state_->try_pop(); }
  // A value can be taken at once, or the queue has closed.
  bool ready() const { return state_->ready(); }
  bool closed() const { return state_->closed(); }
  std::size_t size() const { return state_->size(); }
  // Lets the owner rewrite what waits (between attempts, say) under the queue's lock;
  // `edit` receives the std::deque<T> of waiting values and must not touch the queue.
  template <class F>
  void edit_waiting(F&& edit) {
    state_->edit_waiting(std::forward<F>(edit));
  }

  // Completes when a value is waiting or the queue has closed; takes nothing, so a
  // cancelled wait loses nothing.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto async_wait_ready(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [state = state_](auto handler) { state->park(std::move(handler), state); }, token);
  }

  // The next value, or nullopt once the queue has closed and is drained.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto v = state_->try_pop()) co_return v;
      if (state_->closed()) co_return std::nullopt;
      co_await async_wait_ready(boost::asio::use_awaitable);
    }
  }

 private:
  void release() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

// With `weigh`, senders can ask what the values waiting weigh.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue(typename detail::QueueState<T>::Weigh weigh = nullptr) {
  auto state = std::make_shared<detail::QueueState<T>>(weigh);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace kestrova::viewer_core
