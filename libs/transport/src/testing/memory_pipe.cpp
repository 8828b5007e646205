/*
 * Joins a send half and a receive half through one shared State, so that stream code can run in
 * memory. A write hands its bytes first to a reader already waiting, then to the ring, and parks
 * the rest while its coroutine sleeps. A read drains the ring, then the parked bytes, and if still
 * short it publishes its own buffer and sleeps. Endings are flags in State that both sides check
 * again after a wake-up. State has no lock, so the two halves must run on one thread or strand.
 */
#include "kestrova/transport/testing/memory_pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrova::transport::testing {
namespace {
namespace asio = boost::asio;

// Parks one coroutine until the other side calls wake(). A wake-up with nobody waiting
// is kept and ends the next wait at once; waiters re-check their condition anyway.
class Waker {
 public:
  explicit Waker(const asio::any_io_executor& ex) : signal_(ex, 1) {}
  asio::awaitable<void> wait() {
    // The channel's error arrives as a value and is dropped, so a wait ended by cancellation
    // returns just like a wake-up.
    co_await signal_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
  // The channel stores one signal. When it is full, try_send fails and the extra wake-up merges
  // with the stored one, so this never blocks.
  void wake() { signal_.try_send(boost::system::error_code{}); }

 private:
  asio::experimental::channel<void(boost::system::error_code)> signal_;
};

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

struct State {
  State(const asio::any_io_executor& ex, std::size_t capacity)
      : ring(capacity), reader_wake(ex), writer_wake(ex) {}

  // Unread bytes, oldest at `head`.
  std::vector<std::byte> ring;
  std::size_t head = 0;
  std::size_t used = 0;

  // A reader waiting for `target`; writers copy straight into it. While it waits the
  // ring is empty, so the order of bytes is kept.
  bool reader_waiting = false;
  std::span<std::byte> target;
  std::size_t target_filled = 0;

  // A writer waiting with the bytes the ring could not take; the reader copies them
  // straight out once the ring is drained.
  std::span<const std::byte> parked;

  bool send_closed = false;  // finished or reset by this side
  // Set by finish() and by dropping the sender, but not by reset(), so the reader can tell an
  // orderly end from an abort.
  bool finished = false;
  std::optional<std::uint64_t> reset_code;
  bool recv_closed = false;
  std::optional<std::uint64_t> stop_code;

  Waker reader_wake;
  Waker writer_wake;

  // Copies the oldest bytes out and returns how many. Wrapped data takes two steps: with 8 slots,
  // head 6 and used 5, it copies 2, moves head to 0, then copies 3. Parked bytes are younger than
  // those in the ring, so they come last.
  std::size_t take(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size() && used > 0) {
      const std::size_t n = std::min({out.size() - done, used, ring.size() - head});
      std::memcpy(out.data() + done, ring.data() + head, n);
      head = (head + n) % ring.size();
      used -= n;
      done += n;
    }
    if (done < out.size() && !parked.empty()) {
      const std::size_t n = std::min(out.size() - done, parked.size());
      std::memcpy(out.data() + done, parked.data(), n);
      parked = parked.subspan(n);
      done += n;
    }
    return done;
  }

  // Returns how many bytes fitted. The free slot follows from head and used: with 8 slots, head 6
  // and used 1, tail is 7, so one byte goes there and the rest continue at 0. A ring of size zero
  // never enters the loop, which also avoids the modulo by zero.
  std::size_t put(std::span<const std::byte> in) {
    std::size_t done = 0;
    while (done < in.size() && used < ring.size()) {
      const std::size_t tail = (head + used) % ring.size();
      const std::size_t n = std::min({in.size() - done, ring.size() - used, ring.size() - tail});
      std::memcpy(ring.data() + tail, in.data() + done, n);
      used += n;
      done += n;
    }
    return done;
  }

  // The reader is woken only once its target is full; clearing reader_waiting then sends later
  // bytes to the ring. After a partial fill it sleeps on, and the next write continues at
  // target_filled.
  std::size_t feed_reader(std::span<const std::byte> in) {
    if (!reader_waiting) return 0;
    const std::size_t n = std::min(in.size(), target.size() - target_filled);
    std::memcpy(target.data() + target_filled, in.data(), n);
    target_filled += n;
    if (target_filled == target.size()) {
      reader_waiting = false;
      reader_wake.wake();
    }
    return n;
  }
};

Error stream_closed_locally() {
  return Error(StreamError::Cancelled).context("stream half already closed");
}

class PipeSend final : public SendStream {
 public:
  explicit PipeSend(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~PipeSend() override {
    if (!s_->send_closed) {
      s_->send_closed = s_->finished = true;
      s_->reader_wake.wake();
    }
  }

  asio::awaitable<Result<void>> write_all(std::span<const std::byte> data) override {
    State& s = *s_;
    while (true) {
      if (s.send_closed) co_return stream_closed_locally();
      if (s.stop_code) {
        co_return Error(fmt::format("stream stopped by peer (code {})", *s.stop_code),
                        to_error_code(StreamError::Reset));
      }
      // Feeding comes before the ring: bytes put in the ring first would leave the waiting reader
      // asleep.
      data = data.subspan(s.feed_reader(data));
      data = data.subspan(s.put(data));
      if (data.empty()) co_return Result<void>{};
      // This views the caller's buffer, which must stay alive until write_all completes.
      s.parked = data;
      co_await s.writer_wake.wait();
      // The reader has moved parked past what it copied, so only the unsent rest comes back.
      data = s.parked;
      s.parked = {};
      if (!data.empty() && co_await cancelled()) co_return Error(StreamError::Cancelled);
    }
  }

  asio::awaitable<Result<void>> finish() override {
    if (s_->send_closed) co_return stream_closed_locally();
    s_->send_closed = s_->finished = true;
    s_->reader_wake.wake();
    co_return Result<void>{};
  }

  // Unread bytes are thrown away, unlike with finish(). Once the half is closed the call does
  // nothing. The writer is woken as well, since a suspended write_all has to notice send_closed.
  void reset(std::uint64_t app_code) override {
    if (s_->send_closed) return;
    s_->send_closed = true;
    s_->reset_code = app_code;
    s_->used = 0;
    s_->reader_wake.wake();
    s_->writer_wake.wake();
  }

 private:
  std::shared_ptr<State> s_;
};

class PipeRecv final : public RecvStream {
 public:
  explicit PipeRecv(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~PipeRecv() override { stop(0); }

  asio::awaitable<Result<void>> read_exact(std::span<std::byte> out) override {
    State& s = *s_;
    std::size_t filled = 0;
    while (true) {
      if (s.recv_closed) co_return stream_closed_locally();
      // A reset is tested before take() and a finish after it: a finished stream still delivers
      // what is buffered, a reset one does not.
      if (s.reset_code) {
        co_return Error(fmt::format("stream reset by peer (code {})", *s.reset_code),
                        to_error_code(StreamError::Reset));
      }
      const std::size_t n = s.take(out.subspan(filled));
      filled += n;
      // take() leaves parked bytes behind only when the output is full, so the writer sleeps until
      // a later read takes the last of them.
      if (n > 0 && s.parked.empty()) s.writer_wake.wake();
      if (filled == out.size()) co_return Result<void>{};
      if (s.finished) co_return finished_early(filled, out.size());

      // take() came up short, so the ring and parked are both empty here, which is what lets a
      // writer fill target directly.
      s.reader_waiting = true;
      s.target = out.subspan(filled);
      s.target_filled = 0;
      s.writer_wake.wake();
      co_await s.reader_wake.wait();
      filled += s.target_filled;
      s.reader_waiting = false;
      s.target = {};
      if (filled < out.size() && co_await cancelled()) co_return Error(StreamError::Cancelled);
    }
  }

  // Wakes both sides: a suspended writer then finds stop_code, a suspended reader finds
  // recv_closed. Dropping the receive half does the same with code 0.
  void stop(std::uint64_t app_code) override {
    if (s_->recv_closed) return;
    s_->recv_closed = true;
    s_->stop_code = app_code;
    s_->used = 0;
    s_->writer_wake.wake();
    s_->reader_wake.wake();
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

MemoryPipe make_memory_pipe(boost::asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<State>(executor, capacity);
  return {std::make_unique<PipeSend>(state), std::make_unique<PipeRecv>(state)};
}

}  // namespace kestrova::transport::testing
