/*
 * Gives callers on any thread a handle to a connection whose state belongs to the core's strand.
 * Operations with a result go through run_op and resume the caller on its own executor; close and
 * keep_alive_every are posted and return at once. The plain getters read the ConnShared snapshot
 * instead, so they need no trip to the strand.
 */
#include "kestrova/transport/quic/quic_connection.hpp"

#include "quic_core.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace kestrova::transport {

namespace asio = boost::asio;

// Application codes print in decimal and transport codes in hex: a peer closing with application
// code 7 and reason "bye" gives "closed by peer (code 7): bye". Timeouts and endpoint closure show
// neither code nor reason.
std::string ConnectionClose::display() const {
  const auto code_text = application ? fmt::format("code {}", code) : fmt::format("transport error {:#x}", code);
  const auto with_reason = [&](std::string_view who) {
    auto text = fmt::format("closed {} ({})", who, code_text);
    if (!reason.empty()) text += fmt::format(": {}", reason);
    return text;
  };
  switch (origin) {
    case Origin::Peer: return with_reason("by peer");
    case Origin::Local: return with_reason("locally");
    case Origin::TimedOut: return "timed out";
    case Origin::Endpoint: return "endpoint closed";
  }
  return "closed";
}

QuicConnection::QuicConnection(std::shared_ptr<detail::ConnGuard> guard) : guard_(std::move(guard)) {}

namespace {

BiStream make_bi(const std::shared_ptr<detail::ConnGuard>& guard, std::shared_ptr<detail::StreamState> s) {
  return {std::make_unique<QuicSendStream>(guard, s), std::make_unique<QuicRecvStream>(guard, s)};
}

}  // namespace

asio::awaitable<Result<BiStream>> QuicConnection::open_bi(SendPriority priority) const {
  auto core = guard_->core();
  auto start = [core, state = guard_->state(), priority](auto op) { core->open_bi(state, priority, std::move(op)); };
  auto r = co_await detail::run_op<Result<std::shared_ptr<detail::StreamState>>>(core, std::move(start));
  if (!r) co_return r.error();
  // guard_ is read again after the suspension, so this object must outlive the awaited call.
  co_return make_bi(guard_, std::move(*r));
}

asio::awaitable<Result<BiStream>> QuicConnection::accept_bi() const {
  auto core = guard_->core();
  auto start = [core, state = guard_->state()](auto op) { core->accept_bi(state, std::move(op)); };
  auto r = co_await detail::run_op<Result<std::shared_ptr<detail::StreamState>>>(core, std::move(start));
  if (!r) co_return r.error();
  co_return make_bi(guard_, std::move(*r));
}

void QuicConnection::close(std::uint64_t app_code, std::string_view reason) const {
  auto core = guard_->core();
  // The reason is copied into a string because the caller's view may be gone by the time the
  // strand runs this.
  asio::post(core->strand(), [core, state = guard_->state(), app_code, reason = std::string(reason)]() mutable {
    core->close(state, app_code, std::move(reason));
  });
}

asio::awaitable<Result<ConnectionClose>> QuicConnection::closed() const {
  auto core = guard_->core();
  auto start = [core, state = guard_->state()](auto op) { core->wait_closed(state, std::move(op)); };
  // Completes at once when the connection has already ended; an error here means the wait itself
  // was cancelled.
  co_return co_await detail::run_op<Result<ConnectionClose>>(core, std::move(start));
}

std::optional<ConnectionClose> QuicConnection::close_reason() const { return guard_->shared().close(); }

PathStats QuicConnection::stats() const {
  const auto& s = guard_->shared();
  // The three loads are independent, so the numbers may come from different updates.
  return {std::chrono::nanoseconds(s.rtt_ns.load(std::memory_order_relaxed)),
          s.sent_packets.load(std::memory_order_relaxed), s.lost_packets.load(std::memory_order_relaxed)};
}

AckProgress QuicConnection::ack_progress() const {
  const auto& s = guard_->shared();
  // Zero means that nothing is in flight. Otherwise it is a steady-clock time in nanoseconds:
  // 1000000000 read at 1250000000 gives a wait of 250 ms.
  const auto since = s.ack_wait_since_ns.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::chrono::nanoseconds waiting =
      since == 0 ? std::chrono::nanoseconds(0)
                 : std::max(std::chrono::nanoseconds(0), now - std::chrono::nanoseconds(since));
  return {waiting, std::chrono::nanoseconds(s.pto_ns.load(std::memory_order_relaxed))};
}

std::size_t QuicConnection::held_streams() const {
  return guard_->shared().held_streams.load(std::memory_order_relaxed);
}

void QuicConnection::keep_alive_every(std::chrono::milliseconds interval) const {
  auto core = guard_->core();
  asio::post(core->strand(), [core, state = guard_->state(), interval] { core->keep_alive_every(state, interval); });
}

boost::asio::ip::udp::endpoint QuicConnection::remote_address() const { return guard_->shared().remote; }

// Set when the handshake completes, before the connection is delivered to its dialer or acceptor.
std::string QuicConnection::alpn() const { return guard_->shared().alpn; }

}  // namespace kestrova::transport
