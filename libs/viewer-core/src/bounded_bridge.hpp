#pragma once
// The bounded first-in-first-out queue between the main loop and the file-op writer.
// The two run on different strands (so that sealing a large upload chunk never holds
// up input), hence the lock. The main loop checks for room before it takes a value from
// the caller's queue, so nothing is taken that could not be passed on.

#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova::viewer_core {

template <class T>
class BoundedBridge {
  // One parked waiter, woken on its own executor; a cancelled wait takes nothing.
  struct Spot {
    std::unique_ptr<detail::QueueWaiter> waiter;
    std::uint64_t ticket = 0;
  };

  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    std::mutex m;
    std::deque<T> items;
    std::size_t capacity;
    bool sender_gone = false;
    bool receiver_gone = false;
    Spot item;  // the receiver waits here for a value
    Spot room;  // the sender waits here for room

    static void wake(Spot& spot, std::unique_ptr<detail::QueueWaiter>& out) { out = std::move(spot.waiter); }

    // Parks `handler` at `spot` unless `ready()` holds already (checked under the lock).
    template <class Handler, class Ready>
    static void park(std::shared_ptr<State> self, Spot State::*which, Handler handler, Ready ready) {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      std::unique_ptr<detail::QueueWaiter> now;
      std::uint64_t ticket = 0;
      {
        std::lock_guard lock(self->m);
        auto w = std::make_unique<detail::QueueWaiterFor<Handler>>(std::move(handler));
        if (ready(*self)) {
          now = std::move(w);
        } else {
          Spot& spot = (*self).*which;
          spot.waiter = std::move(w);
          ticket = ++spot.ticket;
        }
      }
      if (now) return now->complete({});
      if (slot.is_connected()) {
        slot.assign([self, which, ticket](boost::asio::cancellation_type) {
          std::unique_ptr<detail::QueueWaiter> w;
          {
            std::lock_guard lock(self->m);
            Spot& spot = (*self).*which;
            if (spot.ticket == ticket) w = std::move(spot.waiter);
          }
          if (w) w->complete(boost::asio::error::operation_aborted);
        });
      }
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!s_) return;
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        s_->sender_gone = true;
        State::wake(s_->item, w);
      }
      if (w) w->complete({});
    }
    // The receiving task has ended: nothing sent now would ever leave.
    bool receiver_gone() const {
      std::lock_guard lock(s_->m);
      return s_->receiver_gone;
    }
    bool has_room() const {
      std::lock_guard lock(s_->m);
      return s_->items.size() < s_->capacity;
    }
    // Precondition: has_room(). Dropped when the receiver is gone.
    void push(T v) {
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        if (s_->receiver_gone) return;
        s_->items.push_back(std::move(v));
        State::wake(s_->item, w);
      }
      if (w) w->complete({});
    }
    // Completes when there is room or the receiver is gone.
    boost::asio::awaitable<void> wait_room() {
      // A named initiation: GCC 12 mishandles lambda temporaries inside co_await.
      auto init = [s = s_](auto handler) {
        State::park(s, &State::room, std::move(handler),
                    [](State& st) { return st.receiver_gone || st.items.size() < st.capacity; });
      };
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
          std::move(init), boost::asio::use_awaitable);
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        s_->receiver_gone = true;
        s_->items.clear();
        State::wake(s_->room, w);
      }
      if (w) w->complete({});
    }
    // The next value; nothing once the sender is gone and the queue drained.
    boost::asio::awaitable<std::optional<T>> receive() {
      for (;;) {
        {
          std::unique_ptr<detail::QueueWaiter> w;
          std::optional<T> v;
          {
            std::lock_guard lock(s_->m);
            if (!s_->items.empty()) {
              v.emplace(std::move(s_->items.front()));
              s_->items.pop_front();
              State::wake(s_->room, w);
            } else if (s_->sender_gone) {
              co_return std::nullopt;
            }
          }
          if (w) w->complete({});
          if (v) co_return v;
        }
        auto init = [s = s_](auto handler) {
          State::park(s, &State::item, std::move(handler),
                      [](State& st) { return !st.items.empty() || st.sender_gone; });
        };
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                             void(boost::system::error_code)>(std::move(init),
                                                                              boost::asio::use_awaitable);
      }
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>(capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace kestrova::viewer_core
