#pragma once
// Tasks of a session attempt: spawned coroutines with a join handle (await the result)
// and an abort handle (request cancellation). All tasks of one attempt share the
// attempt's strand, so aborting and joining never race with the task itself.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::viewer_core {

// Requests the abort of one task at its next suspension point; harmless once it ended.
class AbortHandle {
 public:
  AbortHandle(boost::asio::any_io_executor ex, std::shared_ptr<boost::asio::cancellation_signal> s)
      : ex_(std::move(ex)), signal_(std::move(s)) {}

  void abort() const {
    boost::asio::dispatch(ex_, [s = signal_] { s->emit(boost::asio::cancellation_type::terminal); });
  }

 private:
  boost::asio::any_io_executor ex_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

// Why a task produced no value: it was aborted, or it failed with an unhandled exception.
struct JoinError {
  std::string text;
};

namespace detail {

// Wakes whoever waits on it, once; waiting after it fired completes at once.
class Latch {
 public:
  explicit Latch(boost::asio::any_io_executor ex)
      : timer_(std::move(ex), boost::asio::steady_timer::time_point::max()) {}
  void fire() {
    fired_ = true;
    timer_.cancel();
  }
  bool fired() const { return fired_; }
  boost::asio::awaitable<void> wait() {
    if (fired_) co_return;
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A cancelled waiter (not a fired latch) gives up.
    if (!fired_) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

 private:
  boost::asio::steady_timer timer_;
  bool fired_ = false;
};

inline std::string describe_exception(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return "task was cancelled";
    return std::string("task failed: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("task failed: ") + e.what();
  } catch (...) {
    return "task failed: unknown exception";
  }
}

template <class T>
struct TaskState {
  explicit TaskState(boost::asio::any_io_executor ex) : done(std::move(ex)) {}
  std::optional<std::variant<T, JoinError>> result;
  Latch done;
};

template <>
struct TaskState<void> {
  explicit TaskState(boost::asio::any_io_executor ex) : done(std::move(ex)) {}
  std::optional<std::variant<std::monostate, JoinError>> result;
  Latch done;
};

}  // namespace detail

// The owner's side of a running task. Dropping it does not stop the task.
template <class T>
class JoinHandle {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Outcome = std::variant<Value, JoinError>;

  JoinHandle(std::shared_ptr<detail::TaskState<T>> s, AbortHandle a)
      : state_(std::move(s)), abort_(std::move(a)) {}

  bool finished() const { return state_->done.fired(); }
  const AbortHandle& abort_handle() const { return abort_; }
  void abort() const { abort_.abort(); }

  // Waits for the end of the task and takes its outcome (once).
  boost::asio::awaitable<Outcome> join() {
    co_await state_->done.wait();
    co_return std::move(*state_->result);
  }
  // Waits for the end without taking the outcome.
  boost::asio::awaitable<void> wait_finished() { co_await state_->done.wait(); }
  Outcome take() { return std::move(*state_->result); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
  AbortHandle abort_;
};

// Starts `body` on `ex` (the attempt's strand).
template <class T>
JoinHandle<T> spawn_task(boost::asio::any_io_executor ex, boost::asio::awaitable<T> body) {
  auto state = std::make_shared<detail::TaskState<T>>(ex);
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  auto fail = [state](std::exception_ptr ep) {
    state->result.emplace(std::in_place_index<1>, JoinError{detail::describe_exception(ep)});
    state->done.fire();
  };
  if constexpr (std::is_void_v<T>) {
    auto on_done = [state, signal, fail](std::exception_ptr ep) {
      if (ep) return fail(ep);
      state->result.emplace(std::in_place_index<0>);
      state->done.fire();
    };
    boost::asio::co_spawn(ex, std::move(body),
                          boost::asio::bind_cancellation_slot(signal->slot(), std::move(on_done)));
  } else {
    auto on_done = [state, signal, fail](std::exception_ptr ep, T value) {
      if (ep) return fail(ep);
      state->result.emplace(std::in_place_index<0>, std::move(value));
      state->done.fire();
    };
    boost::asio::co_spawn(ex, std::move(body),
                          boost::asio::bind_cancellation_slot(signal->slot(), std::move(on_done)));
  }
  return JoinHandle<T>(std::move(state), AbortHandle(ex, std::move(signal)));
}

// Owns the abort handles of one attempt's tasks; dropping it aborts them all, in the
// order they were added.
class TaskGuard {
 public:
  TaskGuard() = default;
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  ~TaskGuard() { abort_all(); }

  void track(AbortHandle h) { handles_.push_back(std::move(h)); }
  std::size_t size() const { return handles_.size(); }

  void abort_all() {
    auto handles = std::move(handles_);
    handles_.clear();
    for (auto& h : handles) h.abort();
  }

 private:
  std::vector<AbortHandle> handles_;
};

}  // namespace kestrova::viewer_core
