// The attempt's direct path: taking the probe's result, migrating onto the direct
// connection and falling back to the relay when input can no longer go direct.

#include "attempt.hpp"
#include "direct_audio.hpp"
#include "kestrova/viewer_core/log.hpp"
#include "kestrova/transport/encrypted_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace kestrova::viewer_core {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint64_t kCloseCode = 0;

// The host's first stream on the direct connection, or why there is none.
asio::awaitable<Result<transport::BiStream>> accept_within(const transport::QuicConnection& direct,
                                                           std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto accepting = direct.accept_bi();
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(accepting) || std::move(expiry));
  if (first.index() != 0) {
    co_return Error(fmt::format("the host opened no stream within {} ms", limit.count()));
  }
  co_return std::move(std::get<0>(first));
}

bool closed_by_peer_application(const transport::QuicConnection& conn) {
  const auto why = conn.close_reason();
  return why && why->origin == transport::ConnectionClose::Origin::Peer && why->application;
}

}  // namespace

asio::awaitable<void> Attempt::serve_probe_result() {
  auto outcome = probe_->take();
  probe_.reset();
  if (const auto* failed = std::get_if<JoinError>(&outcome)) {
    log_warn("probe task join error", field("error", failed->text));
    handoff_.reset();
    co_return;
  }
  auto& direct = std::get<0>(outcome);
  if (!direct) {
    log_info("probe: direct path unavailable; staying on relay");
    handoff_.reset();
    co_return;
  }
  co_await migrate(std::move(*direct));
}

asio::awaitable<void> Attempt::migrate(transport::QuicConnection direct) {
  // 1. The host opens the direct primary stream once it has switched its side.
  auto stream = co_await accept_within(direct, timings_.direct_stream_limit);
  if (!stream) {
    if (closed_by_peer_application(direct)) {
      log_info("accept_bi on direct conn closed by peer (likely hole-punch race); staying on relay",
               field("error", stream.error().chain()));
    } else {
      log_warn("accept_bi on direct conn failed; staying on relay", field("error", stream.error().chain()));
    }
    direct.close(kCloseCode, "accept_bi failed");
    // With no direct stream to offer, a host that switches anyway ends the attempt
    // rather than leaving its video waiting for one.
    handoff_.reset();
    co_return;
  }
  log_info("viewer: direct bidi accepted; migrating");
  step_done("direct stream accepted");
  // Input on the direct path goes ahead of anything else the connection carries.
  stream->send->set_priority(transport::SendPriority::Interactive);

  // 2. The video task reads the direct stream once the host's marker reaches it.
  std::unique_ptr<transport::RecvStream> recv = std::move(stream->recv);
  std::optional<std::unique_ptr<transport::RecvStream>> returned;
  if (handoff_) returned = std::move(*handoff_).send(std::move(recv));
  handoff_.reset();
  if (returned || recv) {
    log_warn("viewer: video task gone before we could hand off direct_recv");
    direct.close(kCloseCode, "video task gone");
    co_return;
  }

  // 3. The marker closes input on the relay; the next input frame goes direct, sealed
  //    with the following counter of the same key.
  const proto::InputEvent marker = proto::InputEvent::SwapMarker{};
  if (auto sent = co_await transport::EncryptedSender(*primary_v2h_, *active_send_).send_json(marker); !sent) {
    log_warn("failed to write encrypted input SwapMarker; staying on relay", field("error", sent.error().chain()));
    direct.close(kCloseCode, "marker write failed");
    co_return;
  }
  step_done("switch marker sent");
  relay_standby_ = std::move(active_send_);
  direct_send_ = stream->send.get();
  active_send_ = std::move(stream->send);

  if (audio_direct_h2v_) {
    auto acceptor = spawn_task(strand_, direct_audio_acceptor(direct, std::move(*audio_direct_h2v_), sinks_));
    guard_.track(acceptor.abort_handle());
    audio_direct_h2v_.reset();
  }
  direct_watch_.emplace(spawn_task(strand_, watch_direct_path(direct)));
  guard_.track(direct_watch_->abort_handle());
  direct_.emplace(std::move(direct));
  on_direct_ = true;
  step_done("on direct");
}

std::optional<Result<void>> Attempt::fall_back_to_relay(const Error& why, bool lost) {
  if (direct_) {
    direct_->close(kCloseCode, "direct failed");
    direct_.reset();
  }
  direct_send_ = nullptr;
  active_send_.reset();
  on_direct_ = false;
  fell_back_ = true;
  if (direct_watch_) {
    direct_watch_->abort();
    direct_watch_.reset();
  }
  if (lost) {
    return Error(fmt::format("input sealed for the direct path was lost; the host cannot open later input: {}",
                             why.chain()),
                 why.code());
  }
  if (!relay_standby_) {
    return Error(fmt::format("no relay standby during fallback: {}", why.chain()), why.code());
  }
  active_send_ = std::move(relay_standby_);
  // The event that failed is not sent again.
  return std::nullopt;
}

std::optional<Result<void>> Attempt::leave_dead_direct_path() {
  if (!on_direct_ || fell_back_ || !direct_) return std::nullopt;
  const auto ended = direct_->close_reason();
  if (!ended) return std::nullopt;
  // Sealing input for a path that is already gone would lose the event and leave the
  // host one frame counter behind; going back first keeps both.
  const Error why(ended->display());
  log_warn("direct input send failed; falling back to relay", field("error", why.chain()));
  return fall_back_to_relay(why, direct_input_unacknowledged());
}

bool Attempt::direct_input_unacknowledged() const {
  return direct_send_ && direct_send_->unacknowledged_bytes() > 0;
}

std::optional<Result<void>> Attempt::serve_direct_watch() {
  auto outcome = direct_watch_->take();
  direct_watch_.reset();
  const auto* end = std::get_if<DirectPathEnd>(&outcome);
  if (!end || !end->silent) return leave_dead_direct_path();
  if (!on_direct_ || fell_back_ || !direct_) return std::nullopt;
  // The host may be gone or only the path: either way nothing sent direct arrives any
  // more, so the session goes back to the relay as if the connection had closed.
  const auto silent_ms = static_cast<std::uint64_t>(end->unacknowledged_for.count());
  const Error why(fmt::format("direct path silent: nothing acknowledged for {} ms", silent_ms));
  log_warn("direct path silent; falling back to relay", field("unacknowledged_ms", silent_ms));
  step_done("direct path silent");
  return fall_back_to_relay(why, direct_input_unacknowledged());
}

const transport::QuicConnection& Attempt::stats_connection() const {
  if (on_direct_ && direct_) return *direct_;
  return *relay_;
}

}  // namespace kestrova::viewer_core
