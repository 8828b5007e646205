#pragma once
// The glue between a caller's coroutine (on any executor) and the endpoint's strand:
// an operation is started on the strand, parked there while it waits, and completed by
// posting its handler back to the caller's executor.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace kestrova::transport::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

template <class T>
class PendingOp {
 public:
  PendingOp() = default;
  PendingOp(boost::asio::any_completion_handler<void(T)> h, boost::asio::any_io_executor ex, std::uint64_t id)
      : handler_(std::move(h)), executor_(std::move(ex)), id_(id) {}
  PendingOp(PendingOp&&) noexcept = default;
  // Boost 1.81's any_completion_handler move-assignment wraps the handler in itself
  // (it copies from an lvalue); move-construct and swap instead.
  PendingOp& operator=(PendingOp&& other) noexcept {
    boost::asio::any_completion_handler<void(T)> h(std::move(other.handler_));
    handler_.swap(h);
    executor_ = std::move(other.executor_);
    id_ = other.id_;
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(handler_); }
  std::uint64_t id() const { return id_; }

  // Resumes the caller on its own executor, never inline: the strand's state may be
  // mid-update when this is called.
  void complete(T value) {
    if (!handler_) return;
    boost::asio::post(executor_, boost::asio::append(std::move(handler_), std::move(value)));
  }

 private:
  boost::asio::any_completion_handler<void(T)> handler_;
  boost::asio::any_io_executor executor_;  // the caller's, where it resumes
  std::uint64_t id_ = 0;
};

// Cancellation requests arrive on the caller's thread; they are forwarded to the strand
// as the id of the operation, which the owner looks up (and ignores when it is done).
class CancelSink {
 public:
  virtual ~CancelSink() = default;
  virtual void cancel_op(std::uint64_t id) = 0;
  virtual const Strand& strand() const = 0;
};

inline std::uint64_t next_op_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// Starts `start(PendingOp<T>)` on the sink's strand and suspends the caller until the op
// completes. A cancellation of the caller's coroutine reaches `sink->cancel_op(id)`.
// Pass `start` as a named local, never as a lambda temporary inside the co_await
// expression: GCC 12 copies such temporaries bytewise and their captured strings dangle.
template <class T, class Start>
boost::asio::awaitable<T> run_op(std::shared_ptr<CancelSink> sink, Start start) {
  auto init = [sink](auto handler, Start start) {
    const std::uint64_t id = next_op_id();
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    // The type-erased handler puts its own state into the caller's slot and forwards
    // cancellation to a slot of its own: listen there.
    boost::asio::any_completion_handler<void(T)> erased(std::move(handler));
    auto slot = erased.get_cancellation_slot();
    if (slot.is_connected()) {
      std::weak_ptr<CancelSink> weak = sink;
      slot.assign([weak, id](boost::asio::cancellation_type type) {
        if (type == boost::asio::cancellation_type::none) return;
        if (auto s = weak.lock())
          boost::asio::post(s->strand(), [s, id] { s->cancel_op(id); });
      });
    }
    PendingOp<T> op(std::move(erased), std::move(ex), id);
    // Started at once when the strand is idle and this thread runs its context: a trip
    // through a queue busy with bulk traffic costs input up to a millisecond per operation.
    // Anything already queued on the strand still goes first.
    boost::asio::dispatch(sink->strand(),
                          [start = std::move(start), op = std::move(op)]() mutable { start(std::move(op)); });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      std::move(init), boost::asio::use_awaitable, std::move(start));
}

}  // namespace kestrova::transport::detail
