#include "direct_audio.hpp"

#include "kestrova/viewer_core/log.hpp"
#include "stream_tasks.hpp"

#include <boost/asio/this_coro.hpp>

namespace kestrova::viewer_core {

boost::asio::awaitable<void> direct_audio_acceptor(transport::QuicConnection direct,
                                                   e2e_crypto::AeadKey key, SinkSet sinks) {
  auto stream = co_await direct.accept_bi();
  if (!stream) {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
    // Our own close of the direct connection (session end, fallback) is no failure.
    const auto why = direct.close_reason();
    if (why && why->origin == transport::ConnectionClose::Origin::Local) co_return;
    log_warn("viewer: accept_bi for direct audio failed; staying on relay audio",
             field("error", stream.error().chain()));
    co_return;
  }
  log_info("viewer: direct audio stream accepted; reading audio on direct");
  // Never written, but held open so the host does not see its stream end.
  auto send = std::move(stream->send);
  std::unique_ptr<transport::RecvStream> recv = std::move(stream->recv);
  co_await audio_recv_loop(std::move(recv), std::move(key), std::move(sinks), "direct");
}

}  // namespace kestrova::viewer_core
