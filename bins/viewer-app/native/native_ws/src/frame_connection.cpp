#include "frame_connection.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/native_ws/frame_request.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>

namespace kestrova::native_ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "native_ws";
// Bounds a client that connects and never finishes its request; the page sends its
// request at once.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using WsStream = websocket::stream<beast::tcp_stream>;

// Sends queued frames, one write in flight, until a write fails.
asio::awaitable<void> pump_frames(WsStream& ws, FrameReceiver& frames, Doorbell& doorbell) {
  for (;;) {
    while (auto message = frames.try_pop()) {
      auto [ec, n] = co_await ws.async_write(asio::buffer(*message), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
    auto [ec] = co_await doorbell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

// Reads and discards whatever the page sends, until Close, an error or the end.
asio::awaitable<void> drain_incoming(WsStream& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    buffer.consume(buffer.size());
  }
}

asio::awaitable<void> wait_readable(tcp::socket& socket) {
  co_await socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> wait_timer(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version) {
  http::response<http::empty_body> res{http::status::forbidden, version};
  res.set(http::field::connection, "close");
  res.prepare_payload();
  co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> handle_conn(tcp::socket socket, std::uint64_t ticket, std::shared_ptr<NativeWsState> state) {
  // Until it is admitted the connection is on the pending list, which may shut it down
  // (never close it) to make room while it has sent nothing. The list must let go of it
  // before its descriptor closes, so `pending` is made after the stream and goes first.
  beast::tcp_stream stream(std::move(socket));
  struct Settle {
    Settle(NativeWsState& s, std::uint64_t t) : state(s), ticket(t) {}
    ~Settle() { state.pending().settle(ticket); }
    NativeWsState& state;
    std::uint64_t ticket;
  };
  std::optional<Settle> pending(std::in_place, *state, ticket);
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;

  // Nothing is read before the request's first bytes are here and the connection is off
  // the list's candidates; a reader that consumed them first would look idle meanwhile.
  asio::steady_timer timer(stream.get_executor(), deadline);
  auto readable = wait_readable(stream.socket());
  auto timed_out = wait_timer(timer);
  auto first = std::move(readable) || std::move(timed_out);
  if ((co_await std::move(first)).index() == 1) {
    log::warn(kTarget, "native ws: handshake failed", {{"error", "no request within the time limit"}});
    co_return;
  }
  // Readable without bytes: the client left (or the list dropped it) without a request.
  boost::system::error_code unread_ec;
  if (stream.socket().available(unread_ec) == 0 || unread_ec) co_return;
  if (!state->pending().mark_sending(ticket)) co_return;  // dropped to make room

  beast::flat_buffer buffer;
  http::request<http::empty_body> request;

  // Read the upgrade request. Its target holds the token, so it is never logged.
  stream.expires_at(deadline);
  if (auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable)); ec) {
    log::warn(kTarget, "native ws: handshake failed", {{"error", ec.message()}});
    co_return;
  }

  // Admission before the upgrade: a refused client never gets a WebSocket, let alone a frame.
  // Only our own page may connect: another page in some browser on this machine could
  // otherwise try tokens from behind the user's back.
  const auto origin = request[http::field::origin];
  if (origin != state->origin()) {
    log::warn(kTarget, "native ws: rejected connection (foreign origin)", {{"origin", std::string_view(origin)}});
    co_await refuse(stream, request.version());
    co_return;
  }
  const FrameRequest wanted = parse_frame_request(request.target(), state->token());
  if (!wanted.admitted()) {
    log::warn(kTarget, "native ws: rejected connection (bad token / missing session)");
    co_await refuse(stream, request.version());
    co_return;
  }
  pending.reset();

  WsStream ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout{
      .handshake_timeout = kRequestTimeout, .idle_timeout = websocket::stream_base::none(), .keep_alive_pings = false});
  beast::get_lowest_layer(ws).expires_never();
  if (auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable)); ec) {
    log::warn(kTarget, "native ws: handshake failed", {{"error", ec.message()}});
    co_return;
  }
  ws.binary(true);

  // Producers ring through a weak reference: a sender kept by an encode thread must not
  // keep this connection's channel alive after the connection has ended.
  const auto executor = co_await asio::this_coro::executor;
  auto doorbell = std::make_shared<Doorbell>(executor, 1);
  auto [sender, frames] = make_frame_queue(kClientQueueMessages, [weak = std::weak_ptr<Doorbell>(doorbell)] {
    if (auto bell = weak.lock()) bell->try_send(boost::system::error_code{});
  });
  state->register_client(wanted.session_id, sender);

  // Whichever ends first cancels the other. Named first: gcc 12 may destroy temporaries
  // of a co_await expression twice.
  auto pump = pump_frames(ws, frames, *doorbell);
  auto drain = drain_incoming(ws);
  auto either = std::move(pump) || std::move(drain);
  co_await std::move(either);

  state->unregister_client(wanted.session_id, sender);
  doorbell->close();
  // Leaving closes the socket without a closing handshake.
}

}  // namespace kestrova::native_ws
