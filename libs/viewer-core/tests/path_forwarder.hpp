#pragma once
// The network between the viewer and the host's direct endpoint, as a UDP forwarder on
// loopback: the viewer dials the forwarder, which passes every datagram on both ways.
// Once silenced it drops everything without a word, as a path does whose NAT forgot the
// mapping or whose link went down; neither side is told.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <optional>

namespace kestrova::viewer_core::testing {

class PathForwarder {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  PathForwarder(boost::asio::any_io_executor ex, Endpoint host) : state_(std::make_shared<State>(ex, host)) {
    boost::asio::co_spawn(ex, run(state_), boost::asio::detached);
  }
  ~PathForwarder() {
    boost::system::error_code ignored;
    state_->socket.close(ignored);
  }
  PathForwarder(const PathForwarder&) = delete;
  PathForwarder& operator=(const PathForwarder&) = delete;

  Endpoint address() const { return state_->socket.local_endpoint(); }
  void silence() { state_->silent = true; }
  std::size_t dropped() const { return state_->dropped; }

 private:
  struct State {
    State(boost::asio::any_io_executor ex, Endpoint h)
        : socket(ex, Endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), host(h) {}
    boost::asio::ip::udp::socket socket;
    Endpoint host;
    std::optional<Endpoint> viewer;  // whoever last sent from elsewhere than the host
    bool silent = false;
    std::size_t dropped = 0;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<State> s) {
    std::array<std::uint8_t, 65536> buf;
    for (;;) {
      Endpoint from;
      boost::system::error_code ec;
      const auto n = co_await s->socket.async_receive_from(boost::asio::buffer(buf), from,
                                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec == boost::asio::error::operation_aborted || !s->socket.is_open()) co_return;
      if (ec) continue;
      if (s->silent) {
        ++s->dropped;
        continue;
      }
      if (from != s->host) s->viewer = from;
      const auto to = from == s->host ? s->viewer : std::optional(s->host);
      if (!to) continue;
      (void)s->socket.send_to(boost::asio::buffer(buf.data(), n), *to, 0, ec);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace kestrova::viewer_core::testing
