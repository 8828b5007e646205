#pragma once
// The bounded first-in-first-out queue between the main loop and the file-op writer,
// both on the attempt's strand. The main loop checks for room before it takes a value
// from the caller's queue, so nothing is taken that could not be passed on.

#include "notifier.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::viewer_core {

template <class T>
class BoundedBridge {
  struct State {
    State(boost::asio::any_io_executor ex, std::size_t cap)
        : capacity(cap), item(ex), room(std::move(ex)) {}
    std::deque<T> items;
    std::size_t capacity;
    bool sender_gone = false;
    bool receiver_gone = false;
    Notifier item;
    Notifier room;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!s_) return;
      s_->sender_gone = true;
      s_->item.notify();
    }
    // The receiving task has ended: nothing sent now would ever leave.
    bool receiver_gone() const { return s_->receiver_gone; }
    bool has_room() const { return s_->items.size() < s_->capacity; }
    // Precondition: has_room() and !receiver_gone().
    void push(T v) {
      s_->items.push_back(std::move(v));
      s_->item.notify();
    }
    // Completes when room appears or the receiver is gone.
    boost::asio::awaitable<void> wait_room() {
      while (!has_room() && !receiver_gone()) co_await s_->room.wait();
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
      s_->receiver_gone = true;
      s_->items.clear();
      s_->room.notify();
    }
    // The next value; nothing once the sender is gone and the queue drained.
    boost::asio::awaitable<std::optional<T>> receive() {
      while (s_->items.empty()) {
        if (s_->sender_gone) co_return std::nullopt;
        co_await s_->item.wait();
      }
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      s_->room.notify();
      co_return v;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(boost::asio::any_io_executor ex, std::size_t capacity) {
    auto s = std::make_shared<State>(std::move(ex), capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace kestrova::viewer_core
