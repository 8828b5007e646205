/*
 * Forwards stream operations from the send and receive handles to the connection's core. Calls
 * that yield a result hand run_op a start callable and await its outcome, while reset, stop,
 * priority changes and destruction are posted to the core's strand and report nothing back. The
 * callables capture their own copies of what they need, so a posted one can still run after the
 * handle is gone.
 */
#include "kestrova/transport/quic/quic_stream.hpp"

#include "quic_core.hpp"

#include <boost/asio/post.hpp>

namespace kestrova::transport {

namespace asio = boost::asio;

QuicSendStream::QuicSendStream(std::shared_ptr<detail::ConnGuard> conn, std::shared_ptr<detail::StreamState> stream)
    : conn_(std::move(conn)), stream_(std::move(stream)) {}

QuicSendStream::~QuicSendStream() {
  auto core = conn_->core();
  // A destructor cannot await, so the release is only queued. Handlers posted one after another
  // run in that order on a strand, so a reset posted earlier from the same thread runs before this
  // release.
  asio::post(core->strand(), [core, state = conn_->state(), stream = stream_] { core->release_send(state, stream); });
}

asio::awaitable<Result<void>> QuicSendStream::write_all(std::span<const std::byte> data) {
  // An empty write succeeds without touching the core, so its result says nothing about the state
  // of the stream.
  if (data.empty()) co_return Result<void>();
  auto core = conn_->core();
  // Only a view of the caller's memory: `data` has to stay alive and unchanged until the await
  // completes.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  auto start = [core, state = conn_->state(), stream = stream_, bytes](auto op) {
        core->write(state, stream, bytes, std::move(op));
      };
  co_return co_await detail::run_op<Result<void>>(core, std::move(start));
}

asio::awaitable<Result<void>> QuicSendStream::finish() {
  auto core = conn_->core();
  auto start = [core, state = conn_->state(), stream = stream_](auto op) { core->finish(state, stream, std::move(op)); };
  co_return co_await detail::run_op<Result<void>>(core, std::move(start));
}

void QuicSendStream::reset(std::uint64_t app_code) {
  auto core = conn_->core();
  asio::post(core->strand(),
             [core, state = conn_->state(), stream = stream_, app_code] { core->reset(state, stream, app_code); });
}

void QuicSendStream::set_priority(SendPriority priority) {
  auto core = conn_->core();
  asio::post(core->strand(),
             [core, state = conn_->state(), stream = stream_, priority] { core->set_priority(state, stream, priority); });
}

std::int64_t QuicSendStream::id() const { return stream_->id; }

// A relaxed load gives a momentary figure and orders no other memory, so nothing may be
// synchronised on it.
std::size_t QuicSendStream::unacknowledged_bytes() const { return stream_->unacked.load(std::memory_order_relaxed); }

QuicRecvStream::QuicRecvStream(std::shared_ptr<detail::ConnGuard> conn, std::shared_ptr<detail::StreamState> stream)
    : conn_(std::move(conn)), stream_(std::move(stream)) {}

QuicRecvStream::~QuicRecvStream() {
  auto core = conn_->core();
  asio::post(core->strand(), [core, state = conn_->state(), stream = stream_] { core->release_recv(state, stream); });
}

asio::awaitable<Result<void>> QuicRecvStream::read_exact(std::span<std::byte> out) {
  if (out.empty()) co_return Result<void>();
  auto core = conn_->core();
  // The core gets a view of the caller's own buffer to read into, so `out` must stay valid until
  // the await completes.
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  auto start = [core, state = conn_->state(), stream = stream_, bytes](auto op) {
        core->read(state, stream, bytes, std::move(op));
      };
  co_return co_await detail::run_op<Result<void>>(core, std::move(start));
}

void QuicRecvStream::stop(std::uint64_t app_code) {
  auto core = conn_->core();
  asio::post(core->strand(),
             [core, state = conn_->state(), stream = stream_, app_code] { core->stop(state, stream, app_code); });
}

std::int64_t QuicRecvStream::id() const { return stream_->id; }

}  // namespace kestrova::transport
