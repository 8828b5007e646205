#pragma once
// The bounded first-in-first-out queue between the main loop and the file-op writer,
// bounded by count and by bytes. The two run on different strands (so that sealing a
// large upload chunk never holds up input), hence the lock.
//
// Nothing taken is lost: a message stays in the bridge until the writer has written it,
// and whatever the writer has not written can be taken back, in order, when the attempt
// ends, to go back to the front of the caller's queue.

#include "kestrova/proto/file_op.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrova::viewer_core {

// What a message weighs against the bridge's byte bound: its payload, or a small fixed
// amount for messages without one.
std::size_t file_op_weight(const proto::FileStreamClient& m);

struct FileOpBridgeLimits {
  std::size_t count = 128;
  std::size_t bytes = 4 * 1024 * 1024;
};

class FileOpBridge {
  // One parked waiter, woken on its own executor; a cancelled wait takes nothing.
  struct Spot {
    std::unique_ptr<detail::QueueWaiter> waiter;
    std::uint64_t ticket = 0;
  };
  struct Entry {
    proto::FileStreamClient message;
    std::size_t weight = 0;
  };

 public:
  using Limits = FileOpBridgeLimits;

  // What the writer is sending; it stays in the bridge until written().
  using InFlight = std::shared_ptr<const Entry>;

 private:
  struct State {
    explicit State(Limits l) : limits(l) {}
    std::mutex m;
    Limits limits;
    std::deque<std::shared_ptr<Entry>> items;  // the front is in flight while sending
    std::size_t bytes = 0;
    bool in_flight = false;
    bool closed = false;          // no more values: the writer drains and ends
    bool taken_back = false;      // the attempt took everything back
    bool receiver_gone = false;
    Spot item;  // the writer waits here for a value
    Spot room;  // the main loop waits here for room

    bool has_room() const { return items.size() < limits.count && bytes < limits.bytes; }
    void wake(Spot& spot, std::unique_ptr<detail::QueueWaiter>& out) { out = std::move(spot.waiter); }
  };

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

  template <class Ready>
  static boost::asio::awaitable<void> wait_at(std::shared_ptr<State> s, Spot State::*which, Ready ready) {
    // A named initiation: GCC 12 mishandles lambda temporaries inside co_await.
    auto init = [s, which, ready](auto handler) { park(s, which, std::move(handler), ready); };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
        std::move(init), boost::asio::use_awaitable);
  }

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (s_) close();
    }

    // The writer has ended: nothing sent now would ever leave.
    bool receiver_gone() const {
      std::lock_guard lock(s_->m);
      return s_->receiver_gone;
    }
    // Room for one more message, whatever its size: the byte bound may be passed by the
    // last message let in.
    bool has_room() const {
      std::lock_guard lock(s_->m);
      return s_->has_room();
    }
    // Precondition: has_room().
    void push(proto::FileStreamClient m) {
      std::unique_ptr<detail::QueueWaiter> w;
      auto entry = std::make_shared<Entry>();
      entry->weight = file_op_weight(m);
      entry->message = std::move(m);
      {
        std::lock_guard lock(s_->m);
        s_->bytes += entry->weight;
        s_->items.push_back(std::move(entry));
        s_->wake(s_->item, w);
      }
      if (w) w->complete({});
    }
    // Completes when there is room or the writer is gone.
    boost::asio::awaitable<void> wait_room() {
      co_await wait_at(s_, &State::room, [](State& st) { return st.receiver_gone || st.has_room(); });
    }
    // No more values: the writer sends what is left, then ends.
    void close() {
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        s_->closed = true;
        s_->wake(s_->item, w);
      }
      if (w) w->complete({});
    }
    // Every message not yet written, in order, the one being sent included (its write
    // never completed, so the host cannot have opened it). The writer gets nothing more.
    std::vector<proto::FileStreamClient> take_back() {
      std::deque<std::shared_ptr<Entry>> items;
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        items.swap(s_->items);
        s_->bytes = 0;
        s_->taken_back = true;
        s_->closed = true;
        s_->wake(s_->item, w);
      }
      if (w) w->complete({});
      std::vector<proto::FileStreamClient> out;
      out.reserve(items.size());
      for (auto& e : items) {
        // The writer may still be reading the one in flight: copy that one.
        if (e.use_count() == 1) {
          out.push_back(std::move(e->message));
        } else {
          out.push_back(e->message);
        }
      }
      return out;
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
        s_->in_flight = false;
        s_->wake(s_->room, w);
      }
      if (w) w->complete({});
    }

    // The next message to send, left in the bridge until written(); nothing once the
    // bridge is closed and drained, or taken back.
    boost::asio::awaitable<InFlight> next() {
      for (;;) {
        {
          std::lock_guard lock(s_->m);
          if (s_->taken_back) co_return nullptr;
          if (!s_->items.empty()) {
            s_->in_flight = true;
            co_return s_->items.front();
          }
          if (s_->closed) co_return nullptr;
        }
        co_await wait_at(s_, &State::item,
                         [](State& st) { return st.taken_back || st.closed || !st.items.empty(); });
      }
    }
    // The message from next() is written: it leaves the bridge.
    void written() {
      std::unique_ptr<detail::QueueWaiter> w;
      {
        std::lock_guard lock(s_->m);
        if (s_->taken_back || !s_->in_flight || s_->items.empty()) return;
        s_->bytes -= s_->items.front()->weight;
        s_->items.pop_front();
        s_->in_flight = false;
        s_->wake(s_->room, w);
      }
      if (w) w->complete({});
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(Limits limits = {}) {
    auto s = std::make_shared<State>(limits);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace kestrova::viewer_core
