#include "kestrova/native_ws/launch_token.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace kestrova::native_ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;

class FrameServerTest : public ::testing::Test {
 protected:
  FrameServerTest() : work_(runtime_.get_executor()), thread_([this] { runtime_.run(); }) {
    state_ = NativeWsState::start(runtime_.get_executor(), make_launch_token());
  }
  ~FrameServerTest() override {
    work_.reset();
    runtime_.stop();
  }

  std::string url_query(const std::string& session) const { return "/?token=" + state_->token() + "&session=" + session; }

  // A connected, upgraded client with a bounded read.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> connect(const std::string& target) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(client_io_);
    beast::get_lowest_layer(*ws).expires_after(kWait);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), state_->port()));
    ws->handshake("127.0.0.1", target);
    return ws;
  }

  // The sender for `session` once the server has registered a client whose queue differs from `not_this`.
  FrameSender wait_for_client(const std::string& session, const std::optional<FrameSender>& not_this = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = state_->frame_sender(session);
      if (s && !(not_this && s->same_queue(*not_this))) return *s;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no client registered for " << session;
    return make_frame_queue(2, nullptr).first;
  }

  static void send(const FrameSender& to, FrameMessage message) {
    auto place = to.try_reserve();
    ASSERT_TRUE(place);
    std::move(*place).send(std::move(message));
  }

  // A stream's timeout bounds asynchronous operations only, so the read is one.
  std::string read_binary(websocket::stream<beast::tcp_stream>& ws) {
    beast::get_lowest_layer(ws).expires_after(kWait);
    beast::flat_buffer buffer;
    boost::system::error_code result = asio::error::would_block;
    ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    client_io_.restart();
    client_io_.run();
    EXPECT_FALSE(result) << result.message();
    EXPECT_TRUE(ws.got_binary());
    return beast::buffers_to_string(buffer.data());
  }

  // The status the server answers a plain upgrade request for `target` with.
  unsigned upgrade_status(const std::string& target) {
    beast::tcp_stream stream(client_io_);
    stream.expires_after(kWait);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), state_->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "upgrade");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res.result_int();
  }

  asio::io_context runtime_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::jthread thread_;
  asio::io_context client_io_;
  std::shared_ptr<NativeWsState> state_;
};

TEST_F(FrameServerTest, InfoCarriesPortAndAFreshV4Token) {
  ASSERT_GT(state_->port(), 0);
  EXPECT_EQ(state_->info(), (nlohmann::json{{"port", state_->port()}, {"token", state_->token()}}));
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(state_->token(), v4)) << state_->token();
  EXPECT_NE(make_launch_token(), make_launch_token());
}

TEST_F(FrameServerTest, RefusedRequestsGet403AndRegisterNothing) {
  const std::string t = state_->token();
  const std::pair<const char*, std::string> rows[] = {
      {"wrong token", "/?token=x&session=s1"},
      {"last token wrong", "/?token=" + t + "&session=s1&token=x"},
      {"no query", "/"},
      {"empty session", "/?token=" + t + "&session="},
      {"Token key", "/?Token=" + t + "&session=s1"},
  };
  for (const auto& [name, target] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(upgrade_status(target), 403u);
  }
  EXPECT_FALSE(state_->frame_sender("s1"));
  EXPECT_EQ(upgrade_status(url_query("s1")), 101u);
}

TEST_F(FrameServerTest, FramesReachTheClientUntouchedAndIncomingMessagesAreIgnored) {
  auto ws = connect(url_query("a=b"));
  const FrameSender to = wait_for_client("a=b");
  ws->text(true);
  ws->write(asio::buffer(std::string("hello")));
  ws->ping({});
  send(to, {0x05, 0x00, 0x00, 0x00, 0xFF, 0xD8});
  EXPECT_EQ(read_binary(*ws), std::string("\x05\x00\x00\x00\xFF\xD8", 6));
  send(to, {});
  EXPECT_EQ(read_binary(*ws), "");
}

TEST_F(FrameServerTest, ANewerClientOfTheSessionTakesTheFrames) {
  auto first = connect(url_query("s"));
  const FrameSender first_sender = wait_for_client("s");
  auto second = connect(url_query("s"));
  const FrameSender second_sender = wait_for_client("s", first_sender);

  send(second_sender, {2});
  EXPECT_EQ(read_binary(*second), "\x02");

  // The second ends first: its entry goes and the first still receives nothing. (The
  // entry goes before the queue closes, so wait for the closing.)
  second->next_layer().socket().close();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (second_sender.try_reserve() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(second_sender.try_reserve()) << "a sender of an ended client reserves nothing";
  EXPECT_FALSE(state_->frame_sender("s"));
  EXPECT_TRUE(first_sender.try_reserve()) << "the replaced client is still connected";
}

TEST_F(FrameServerTest, TheOlderClientEndingLeavesTheNewerEntry) {
  auto first = connect(url_query("s"));
  const FrameSender first_sender = wait_for_client("s");
  auto second = connect(url_query("s"));
  const FrameSender second_sender = wait_for_client("s", first_sender);
  first->close(websocket::close_code::normal);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (first_sender.try_reserve() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  auto now = state_->frame_sender("s");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->same_queue(second_sender));
}

TEST_F(FrameServerTest, NothingAnswersOnIpv6Loopback) {
  tcp::socket socket(client_io_);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v6::loopback(), state_->port()), ec);
  EXPECT_TRUE(ec);
}

TEST(FrameServerBindFailure, ReportsPortZeroAndNeverHandsOutASender) {
  asio::io_context runtime;
  // An address this machine does not have: the bind fails.
  auto state = NativeWsState::start_at_for_testing(runtime.get_executor(), "tok",
                                                   tcp::endpoint(asio::ip::make_address("203.0.113.7"), 0));
  EXPECT_EQ(state->port(), 0);
  EXPECT_EQ(state->info(), (nlohmann::json{{"port", 0}, {"token", "tok"}}));
  EXPECT_FALSE(state->frame_sender("s"));
}

}  // namespace
}  // namespace kestrova::native_ws
