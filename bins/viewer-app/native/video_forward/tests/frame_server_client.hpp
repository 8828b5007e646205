/*
 * Lets a test stand in for the page against a real server over loopback. The fixture's thread runs
 * the server's handlers, while the client has its own io_context that advances only inside next(),
 * on the caller's thread. A client takes port, origin and token from the server, so the fixture
 * must be up first.
 */
#pragma once
// A frame server on its own runtime thread and a page-side WebSocket client of it.

#include "kestrova/native_ws/launch_token.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::video_forward::testing {

class FrameServerFixture {
 public:
  FrameServerFixture()
      : work_(runtime_.get_executor()),
        thread_([this] { runtime_.run(); }),
        state_(native_ws::NativeWsState::start(runtime_.get_executor(), native_ws::make_launch_token())) {}
  ~FrameServerFixture() {
    // Releasing the guard and stopping the context makes run() return; the jthread's destructor
    // then joins, which would otherwise wait forever.
    work_.reset();
    runtime_.stop();
  }

  const std::shared_ptr<native_ws::NativeWsState>& state() const { return state_; }

 private:
  // Declaration order matters: the context and its work guard exist before the thread calls run(),
  // which would return at once without work, and they outlive the join.
  boost::asio::io_context runtime_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::jthread thread_;
  std::shared_ptr<native_ws::NativeWsState> state_;
};

class PageClient {
 public:
  // Connects for `session` and returns once the server has registered the client.
  PageClient(const native_ws::NativeWsState& server, const std::string& session) : ws_(io_) {
    namespace asio = boost::asio;
    boost::beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    boost::beast::get_lowest_layer(ws_).connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin = server.origin()](boost::beast::websocket::request_type& req) {
          req.set(boost::beast::http::field::origin, origin);
        }));
    ws_.handshake("127.0.0.1", "/" + server.token() + "?session=" + session);
    // The handshake can finish on this side before the server's thread has registered the client,
    // so registration is polled for up to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.frame_sender(session) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The next binary message, or nothing when none comes within `wait`. (A stream's
  // timeout applies to asynchronous operations only, hence the small loop.)
  std::optional<std::vector<std::uint8_t>> next(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    boost::beast::get_lowest_layer(ws_).expires_after(wait);
    boost::beast::flat_buffer buffer;
    std::optional<boost::system::error_code> result;
    ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    // A context whose run() has finished stays stopped, so without restart() a second call would
    // return before reading anything.
    io_.restart();
    // Returns once the read has completed or timed out, so the handler's references to the local
    // buffer and result stay valid.
    io_.run();
    if (!result || *result) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(buffer.data().data());
    return std::vector<std::uint8_t>(p, p + buffer.size());
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

// Decodes the little-endian prefix of a message of at least four bytes: 2C 01 00 00 gives 44 + 256
// = 300. The cast keeps a top byte of 80 or more from shifting into a signed int's sign bit.
inline std::uint32_t wire_count(const std::vector<std::uint8_t>& message) {
  return message[0] | (message[1] << 8) | (message[2] << 16) | (static_cast<std::uint32_t>(message[3]) << 24);
}

}  // namespace kestrova::video_forward::testing
