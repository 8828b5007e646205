#include "frame_connection.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/native_ws/frame_request.hpp"
#include "kestrova/native_ws/request_proof.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>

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

// Reads the request's first bytes as they come, until they prove the connection is the
// page's (the bytes are left unread in the socket or kept in `head`) or show it is not.
// kProven, kRefused, or kUndecided when the client left, was dropped or ran out of time.
asio::awaitable<RequestProof::Verdict> read_request_start(tcp::socket& socket, const RequestProof& proof,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          std::string& head) {
  using Verdict = RequestProof::Verdict;
  asio::steady_timer timer(socket.get_executor(), deadline);
  std::string peeked(proof.size(), '\0');
  for (;;) {
    auto readable = wait_readable(socket);
    auto timed_out = wait_timer(timer);
    auto first = std::move(readable) || std::move(timed_out);
    if ((co_await std::move(first)).index() == 1) {
      log::warn(kTarget, "native ws: handshake failed", {{"error", "no request within the time limit"}});
      co_return Verdict::kUndecided;
    }
    // The page's request arrives whole, so a look without reading proves it, and its bytes
    // stay in the socket where the open pool can see them too. Only a request start that
    // comes in pieces is read into `head`, which the pool cannot see: such a connection
    // stays a candidate for dropping until its proof is complete.
    const bool peeking = head.empty();
    const int flags = MSG_DONTWAIT | (peeking ? MSG_PEEK : 0);
    const std::size_t want = proof.size() - head.size();
    const ssize_t n = ::recv(socket.native_handle(), peeked.data(), want, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) co_return Verdict::kUndecided;  // the client left, or the pool dropped it
    const std::string_view got(peeked.data(), static_cast<std::size_t>(n));
    if (peeking) {
      const Verdict verdict = proof.judge(got);
      if (verdict != Verdict::kUndecided) co_return verdict;
      if (::recv(socket.native_handle(), peeked.data(), got.size(), MSG_DONTWAIT) != n) co_return Verdict::kUndecided;
      head.assign(got);
      continue;
    }
    head.append(got);
    if (const Verdict verdict = proof.judge(head); verdict != Verdict::kUndecided) co_return verdict;
  }
}

}  // namespace

asio::awaitable<void> handle_conn(tcp::socket socket, std::uint64_t ticket, std::shared_ptr<NativeWsState> state) {
  // Until it is admitted the connection is in a pending pool, which may shut it down
  // (never close it) to make room. The pool must let go of it before its descriptor
  // closes, so `pending` is made after the stream and goes first.
  beast::tcp_stream stream(std::move(socket));
  struct Settle {
    Settle(NativeWsState& s, std::uint64_t t) : state(s), ticket(t) {}
    ~Settle() { state.pending().settle(ticket); }
    NativeWsState& state;
    std::uint64_t ticket;
  };
  std::optional<Settle> pending(std::in_place, *state, ticket);
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;

  // The token first: anything else is closed at once, without an answer.
  std::string head;
  switch (co_await read_request_start(stream.socket(), state->request_proof(), deadline, head)) {
    case RequestProof::Verdict::kUndecided:
      co_return;
    case RequestProof::Verdict::kRefused:
      log::warn(kTarget, "native ws: rejected connection (bad token / missing session)");
      co_return;
    case RequestProof::Verdict::kProven:
      break;
  }
  if (!state->pending().prove(ticket)) {
    // Dropped meanwhile, or the page has every reserved place waiting already.
    log::warn(kTarget, "native ws: refused connection (too many waiting)");
    co_return;
  }

  // The bytes of a request start that came in pieces are the parser's first.
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(head.size()), asio::buffer(head)));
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
