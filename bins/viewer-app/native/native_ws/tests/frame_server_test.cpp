#include "kestrova/log/pipeline.hpp"
#include "kestrova/native_ws/launch_token.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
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
constexpr auto kPageRequestGap = 20ms;

class FrameServerTest : public ::testing::Test {
 protected:
  // Several runtime threads, as the application has: connections are served in parallel.
  FrameServerTest() : work_(runtime_.get_executor()) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { runtime_.run(); });
    state_ = NativeWsState::start(runtime_.get_executor(), make_launch_token());
  }
  ~FrameServerTest() override {
    work_.reset();
    runtime_.stop();
  }

  // The page's request target: the token first, as the whole path.
  std::string page_target(const std::string& session) const { return "/" + state_->token() + "?session=" + session; }

  tcp::endpoint server() const { return tcp::endpoint(asio::ip::address_v4::loopback(), state_->port()); }

  // A connected, upgraded client from the page's origin, with a bounded read.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> connect(const std::string& target) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(client_io_);
    beast::get_lowest_layer(*ws).expires_after(kWait);
    beast::get_lowest_layer(*ws).connect(server());
    ws->set_option(websocket::stream_base::decorator(
        [origin = state_->origin()](websocket::request_type& req) { req.set(http::field::origin, origin); }));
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

  static http::request<http::empty_body> upgrade_request(const std::string& target, const std::string& origin) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "upgrade");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    return req;
  }

  // Whether the page's request, sent shortly after its connection is up, is answered 101
  // within `bound`.
  bool page_admitted(const std::string& session, std::chrono::milliseconds bound = kWait) {
    return !page_attempt_failure(session, bound);
  }

  // Why the page's attempt was not answered 101 within `bound`, or nothing when it was.
  std::optional<std::string> page_attempt_failure(const std::string& session, std::chrono::milliseconds bound) {
    beast::tcp_stream stream(client_io_);
    asio::steady_timer pause(client_io_);
    const auto req = upgrade_request(page_target(session), state_->origin());
    http::response<http::empty_body> res;
    beast::flat_buffer buffer;
    boost::system::error_code result = asio::error::would_block;
    stream.expires_after(bound);
    stream.async_connect(server(), [&](boost::system::error_code ec) {
      if (ec) {
        result = ec;
        return;
      }
      // A browser's network process takes a moment between the connection and the request.
      pause.expires_after(kPageRequestGap);
      pause.async_wait([&](boost::system::error_code) {
        http::async_write(stream, req, [&](boost::system::error_code ec, std::size_t) {
          if (ec) {
            result = ec;
            return;
          }
          http::async_read(stream, buffer, res, [&](boost::system::error_code ec, std::size_t) { result = ec; });
        });
      });
    });
    client_io_.restart();
    client_io_.run();
    if (result) return result.message();
    if (res.result_int() != 101) return "status " + std::to_string(res.result_int());
    return std::nullopt;
  }

  // The status the server answers a plain upgrade request for `target` with, sent from
  // `origin` (the page's when not given; none when empty); 0 when it closes the connection
  // without an answer.
  unsigned upgrade_status(const std::string& target, std::optional<std::string> origin = std::nullopt) {
    beast::tcp_stream stream(client_io_);
    stream.expires_after(kWait);
    stream.connect(server());
    http::write(stream, upgrade_request(target, origin.value_or(state_->origin())));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(stream, buffer, res, ec);
    return ec ? 0 : res.result_int();
  }

  asio::io_context runtime_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;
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

// A request without the token first is closed without an answer; one with it that asks
// for no session gets 403.
TEST_F(FrameServerTest, RefusedRequestsRegisterNothing) {
  const std::string t = state_->token();
  struct Row {
    const char* name;
    std::string target;
    unsigned status;
  };
  const Row rows[] = {
      {"wrong token", "/" + std::string(t.size(), '0') + "?session=s1", 0},
      {"token in the query", "/?token=" + t + "&session=s1", 0},
      {"no path", "/?session=s1", 0},
      {"no query", "/" + t, 403},
      {"empty session", "/" + t + "?session=", 403},
      {"Session key", "/" + t + "?Session=s1", 403},
      {"token with a suffix", "/" + t + "x?session=s1", 403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(upgrade_status(row.target), row.status);
  }
  EXPECT_FALSE(state_->frame_sender("s1"));
  EXPECT_EQ(upgrade_status(page_target("s1")), 101u);
}

// Bytes that cannot start the page's request end the connection at once, long before its
// time for a request runs out: a connection opened earlier that is still undecided stays.
TEST_F(FrameServerTest, AConnectionThatCannotBeThePagesIsClosedAtOnce) {
  tcp::socket undecided(client_io_);
  undecided.connect(server());
  asio::write(undecided, asio::buffer(std::string_view("GET /")));
  const std::string t = state_->token();
  const std::pair<const char*, std::string> rows[] = {
      {"a wrong token", "GET /" + std::string(t.size(), '0')},
      {"the token in the query", "GET /?token=" + t + "&session=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"another method", "POST /"},
      {"one wrong byte", "X"},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    beast::tcp_stream stream(client_io_);
    stream.expires_after(kWait);
    stream.connect(server());
    asio::write(stream.socket(), asio::buffer(bytes));
    char byte = 0;
    boost::system::error_code ec = asio::error::would_block;
    stream.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code e, std::size_t) { ec = e; });
    client_io_.restart();
    client_io_.run();
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
  char byte = 0;
  const ssize_t n = ::recv(undecided.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the undecided connection was closed too";
}

// The token is right every time; only the page's own origin gets in.
TEST_F(FrameServerTest, AnotherOriginIsRefusedEvenWithTheToken) {
  const std::pair<const char*, std::string> rows[] = {
      {"no Origin", ""},
      {"opaque origin", "null"},
      {"a web page", "http://127.0.0.1:5173"},
      {"a longer host", state_->origin() + ".example"},
      {"with a port", state_->origin() + ":80"},
  };
  for (const auto& [name, origin] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(upgrade_status(page_target("s1"), origin), 403u);
  }
  EXPECT_FALSE(state_->frame_sender("s1"));
  EXPECT_EQ(state_->origin(), "kestrova://localhost");
  EXPECT_EQ(upgrade_status(page_target("s1")), 101u);
}

void raise_descriptor_limit(rlim_t wanted) {
  if (::rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < wanted) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

// Idle connections cannot pile up: past the cap the oldest are dropped, while the page
// still gets in (and frames) with all of them open.
TEST_F(FrameServerTest, IdleConnectionsLeaveTheServersDescriptorsBounded) {
  const std::size_t kIdle = state_->pending().open_capacity() + 500;
  raise_descriptor_limit(3 * kIdle);
  const std::size_t before = open_descriptors();
  std::vector<tcp::socket> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(client_io_);
    idle.back().connect(server());
  }
  // Our own client ends are in this process too; the server keeps at most the cap (and a
  // few a sanitizer or the runtime may open meanwhile), not one per idle client.
  const std::size_t bound = before + kIdle + state_->pending().open_capacity() + 16;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (open_descriptors() > bound && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_LE(open_descriptors(), bound);
  EXPECT_LE(state_->pending().open_size(), state_->pending().open_capacity());

  auto ws = connect(page_target("s"));
  const FrameSender to = wait_for_client("s");
  send(to, {7});
  EXPECT_EQ(read_binary(*ws), "\x07");
}

// Opens loopback connections to `port` as fast as it can from several threads, keeps the
// latest of each thread's open and never sends a byte.
class SilentFlood {
 public:
  static constexpr int kThreads = 8;
  static constexpr std::size_t kHeldPerThread = 64;

  explicit SilentFlood(std::uint16_t port) {
    for (int t = 0; t < kThreads; ++t) threads_.emplace_back([this, port](std::stop_token stop) { run(port, stop); });
  }

  std::uint64_t opened() const { return opened_.load(); }

 private:
  void run(std::uint16_t port, const std::stop_token& stop) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> held(kHeldPerThread, -1);
    for (std::size_t next = 0; !stop.stop_requested(); next = (next + 1) % kHeldPerThread) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      // A full backlog makes a connect wait; this bounds it, so the thread can stop.
      const timeval limit{0, 200'000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        continue;
      }
      opened_.fetch_add(1);
      if (held[next] >= 0) ::close(held[next]);
      held[next] = fd;
    }
    for (int fd : held)
      if (fd >= 0) ::close(fd);
  }

  std::atomic<std::uint64_t> opened_{0};
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// A local program that opens connection after connection and never sends anything cannot
// push out the page's connection while its request is on its way: every attempt gets in
// at the first try. Past the listen backlog the kernel stops holding silent connections
// back (it accepts them with SYN cookies before their first bytes), so the page's own
// arrives among them still silent; a short backlog gets there with few descriptors.
TEST_F(FrameServerTest, AFloodOfSilentConnectionsDoesNotPushThePageOut) {
  // Each page connection waits behind the flood's in the accept queue; 20 a row keep the
  // test short on two cores and still fail nearly always where a quarter are pushed out.
  constexpr int kAttempts = 20;
  struct Row {
    const char* name;
    int backlog;
  };
  const Row rows[] = {
      {"within the listen backlog", asio::socket_base::max_listen_connections},
      {"past the listen backlog", 32},
  };
  // The page's connection may wait behind thousands of the flood's in the accept queue,
  // and its first packet may be dropped and sent again a few seconds later while the
  // queue is full: slow on two loaded cores under a sanitizer, but it gets in.
  constexpr auto kPageBound = 20s;
  constexpr std::uint64_t kFloodGoing = 1000;  // more than the flood holds open
  raise_descriptor_limit(8192);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state_ = NativeWsState::start_at_for_testing(runtime_.get_executor(), make_launch_token(),
                                                 tcp::endpoint(asio::ip::address_v4::loopback(), 0), row.backlog);
    SilentFlood flood(state_->port());
    const auto deadline = std::chrono::steady_clock::now() + kPageBound;
    while (flood.opened() < kFloodGoing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(flood.opened(), kFloodGoing) << "the flood did not get going";

    std::map<std::string, int> failures;
    for (int i = 0; i < kAttempts; ++i) {
      if (auto failure = page_attempt_failure("page", kPageBound)) ++failures[*failure];
    }
    std::string why;
    for (const auto& [failure, count] : failures) why += " " + std::to_string(count) + " x " + failure + ";";
    EXPECT_TRUE(failures.empty()) << "of " << kAttempts << " page connections, among " << flood.opened()
                                  << " silent ones:" << why;
  }
}

// Connections that send the first byte of a request and stop there are no proof of
// anything: however many there are, each page attempt gets in while they wait.
TEST_F(FrameServerTest, ConnectionsStuckAfterOneByteKeepNoPageOut) {
  constexpr int kAttempts = 10;
  raise_descriptor_limit(8192);
  for (const std::size_t stuck_count : {std::size_t{16}, std::size_t{1100}}) {
    SCOPED_TRACE(stuck_count);
    std::vector<tcp::socket> stuck;
    stuck.reserve(stuck_count);
    for (std::size_t i = 0; i < stuck_count; ++i) {
      stuck.emplace_back(client_io_);
      stuck.back().connect(server());
      asio::write(stuck.back(), asio::buffer("G", 1));
    }
    int admitted = 0;
    for (int i = 0; i < kAttempts; ++i) admitted += page_admitted("page") ? 1 : 0;
    EXPECT_EQ(admitted, kAttempts) << "among " << stuck_count << " connections stuck after one byte";
  }
}

// A flood of refused connections writes a handful of lines, not one per connection.
TEST_F(FrameServerTest, RefusedConnectionsWriteAHandfulOfLines) {
  std::ostringstream out;
  auto stream = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto logger = std::make_shared<spdlog::logger>("kestrova", log::make_filtered_sink(log::LogFilter::info(), {stream}));
  logger->set_level(spdlog::level::trace);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  constexpr int kRefused = 10'000;
  for (int i = 0; i < kRefused; ++i) {
    if (i % 2) ASSERT_EQ(upgrade_status("/?token=x&session=s"), 0u) << i;
    else ASSERT_EQ(upgrade_status(page_target("s"), "http://evil.example"), 403u) << i;
  }
  spdlog::set_default_logger(previous);
  std::size_t lines = 0;
  for (char c : out.str()) lines += c == '\n';
  // Each source once per ten seconds: two sources, and the run takes seconds.
  EXPECT_LE(lines, 20u) << out.str();
  EXPECT_GE(lines, 2u) << out.str();
}

TEST_F(FrameServerTest, FramesReachTheClientUntouchedAndIncomingMessagesAreIgnored) {
  auto ws = connect(page_target("a=b"));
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
  auto first = connect(page_target("s"));
  const FrameSender first_sender = wait_for_client("s");
  auto second = connect(page_target("s"));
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
  auto first = connect(page_target("s"));
  const FrameSender first_sender = wait_for_client("s");
  auto second = connect(page_target("s"));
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
