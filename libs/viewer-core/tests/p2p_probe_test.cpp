/*
 * Tests the probe for a direct path with real QUIC endpoints on loopback. The probe dials the
 * host's candidate addresses and at the same time accepts a dial from them, and the race tests
 * control which of the two can succeed. `make_endpoint` builds each side, `run_async` drives the
 * test's coroutine, and peers run as detached coroutines that leave their connections in variables
 * of the test body. Results are judged by the connection returned, the time taken, what the other
 * side sees and the captured log lines.
 */
#include "kestrova/viewer_core/p2p_probe.hpp"

#include "kestrova/transport/quic/quic_error.hpp"
#include "log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::viewer_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transport::ConnectionClose;
using transport::QuicConnection;
using transport::QuicEndpoint;
using transport::QuicError;

// Serves both as the probe's limit and as the line between rows that must wait for it and rows
// that must finish sooner.
constexpr auto kLimit = 300ms;

// Runs `body` on a fresh io_context and fails the test if it is not done within `limit`.
void run_async(std::function<asio::awaitable<void>()> body, std::chrono::milliseconds limit = 10s) {
  asio::io_context io;
  bool finished = false;
  std::exception_ptr failure;
  // The coroutine refers to the closure held in `body`. As a parameter, `body` outlives `io` and
  // the coroutine frames that `io` still holds.
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  // Runs in slices of 10 ms and checks the flag, because open endpoints can keep the io_context
  // busy long after the body is done.
  const auto deadline = Clock::now() + limit;
  while (!finished && Clock::now() < deadline) io.run_one_for(10ms);
  // Let closings in flight go out before the endpoints' sockets do.
  io.run_for(20ms);
  ASSERT_TRUE(finished) << "test body did not finish in time";
  // An exception from the body is rethrown only after the context has run, so the test framework
  // reports it as a failure of the calling test.
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Not a coroutine: GCC 12 mishandles class-type parameters of coroutines.
QuicEndpoint make_endpoint(const asio::any_io_executor& ex, std::string alpn = std::string(transport::kAlpn)) {
  // Port 0 lets the system pick a free port, so several endpoints can live side by side in one
  // test.
  auto socket = transport::UdpSocket::bind(ex, {asio::ip::address_v4::loopback(), 0});
  if (!socket) throw std::runtime_error(socket.error().chain());
  auto tuning = std::make_shared<transport::TransportTuning>();
  // Keep-alives every second stay under the idle limit of two seconds, so a quiet connection does
  // not time out.
  tuning->keep_alive_secs = 1;
  tuning->idle_timeout_secs = 2;
  transport::EndpointOptions options;
  options.verifier = std::make_shared<const transport::FingerprintVerifier>(transport::Fingerprint{});
  options.server_tuning = tuning;
  options.client_tuning = tuning;
  options.alpn = std::move(alpn);
  auto ep = QuicEndpoint::create(ex, std::move(*socket), std::move(options));
  if (!ep) throw std::runtime_error(ep.error().chain());
  return std::move(*ep);
}

SocketAddr address_of(const QuicEndpoint& ep) { return ep.local_addr().value(); }

SocketAddr addr(std::string_view text) { return parse_socket_addr(text).value(); }

// Waits for the end of `conn` for at most `limit`.
asio::awaitable<std::optional<ConnectionClose>> ending_of(QuicConnection conn, Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ended = conn.closed();
  auto timeout = sleep_for(limit);
  auto r = co_await (std::move(ended) || std::move(timeout));
  // Index 0 means that the connection ended before the timer did. A timeout and an end without
  // close details both come back as empty.
  if (r.index() != 0 || !std::get<0>(r)) co_return std::nullopt;
  co_return *std::get<0>(r);
}

TEST(P2pProbe, CandidatesAreSortedAndUnique) {
  struct Row {
    const char* name;
    std::vector<const char*> in;
    std::vector<const char*> out;
  };
  const Row rows[] = {
      {"empty", {}, {}},
      {"IPv4 before IPv6, addresses as numbers, then ports",
       {"[::1]:5", "10.0.0.2:1", "9.0.0.1:7", "10.0.0.2:0"},
       {"9.0.0.1:7", "10.0.0.2:0", "10.0.0.2:1", "[::1]:5"}},
      {"IPv6 as a 128-bit number",
       {"[fe80::1]:1", "[2001:db8::1]:1", "[::ffff:1.2.3.4]:1"},
       {"[::ffff:1.2.3.4]:1", "[2001:db8::1]:1", "[fe80::1]:1"}},
      {"the host's address again among its LAN addresses counts once",
       {"192.168.1.20:4000", "10.0.0.5:4000", "192.168.1.20:4000"},
       {"10.0.0.5:4000", "192.168.1.20:4000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SocketAddr> in;
    for (auto* t : row.in) in.push_back(addr(t));
    sort_candidates(in);
    std::vector<std::string> got;
    for (const auto& a : in) got.push_back(format_socket_addr(a));
    EXPECT_EQ(got, std::vector<std::string>(row.out.begin(), row.out.end()));
  }
}

// The host's side of the race on its own endpoint, and what it ended up holding.
struct HostSide {
  std::optional<QuicConnection> accepted;  // the viewer's dial, taken by the host
  std::optional<QuicConnection> dialed;    // the host's own dial to the viewer
  bool dial_refused = false;
};

TEST(P2pProbe, DialledBeatsAcceptedAndEachHalfHasItsOwnLimit) {
  struct Row {
    const char* name;
    bool host_admits;     // the host takes the viewer's dial
    bool host_dials;      // the host dials the viewer from its candidate address
    bool stranger_dials;  // an address that is no candidate dials the viewer
    // The value of `picked` in the log line; empty when no connection is expected.
    std::optional<std::string> picked;
    bool waits_for_limit;
  };
  // With only the viewer's dial, the connection is up early, but the probe still gives the accept
  // half its full limit, so the row takes at least 300 ms. With only the host's dial, the viewer's
  // own dial fails quickly and the accepted connection is returned before the limit.
  const Row rows[] = {
      {"both reach each other", true, true, false, "dialed", false},
      {"only the viewer's dial", true, false, false, "dialed-only", true},
      {"only the host's dial", false, true, false, "fallback-accepted", false},
      {"nothing reachable, a stranger refused", false, false, true, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture log;
    run_async([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto viewer = make_endpoint(ex);
      auto host = make_endpoint(ex);
      auto stranger = make_endpoint(ex);
      HostSide side;
      if (row.host_admits) {
        // Set before the probe starts. In rows without this call, the host does not take the
        // viewer's dial.
        host.set_admitted_peers({address_of(viewer)});
        // The connection goes into `side`, which keeps it after this coroutine has ended, so the
        // body can look at it and close it.
        asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
          if (auto c = co_await host.accept()) side.accepted = std::move(*c);
        }, asio::detached);
      }
      if (row.host_dials) {
        asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
          // Dialled from the host's own endpoint, so the source address the viewer sees is one of
          // its candidates.
          auto c = co_await host.connect(address_of(viewer), "peer", transport::CertificateCheck::Unpinned);
          if (c) side.dialed = std::move(*c);
        }, asio::detached);
      }
      bool stranger_refused = false;
      if (row.stranger_dials) {
        // The stranger's address is not on the candidate list, so the viewer must turn it down
        // while the probe is running.
        asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
          auto c = co_await stranger.connect(address_of(viewer), "peer", transport::CertificateCheck::Unpinned);
          stranger_refused = !c && c.error().is(QuicError::ConnectionRefused);
        }, asio::detached);
      }

      // The host's address twice, and one the IPv4 socket cannot dial at all.
      std::vector<SocketAddr> candidates{address_of(host), addr("[::1]:9"), address_of(host)};
      const auto start = Clock::now();
      auto conn = co_await probe_direct_path_multi(viewer, candidates, kLimit);
      const auto took = Clock::now() - start;

      if (row.waits_for_limit) {
        EXPECT_GE(took, kLimit);
      } else {
        EXPECT_LT(took, kLimit);
      }
      EXPECT_LT(took, kLimit + 1s);
      EXPECT_EQ(conn.has_value(), row.picked.has_value());
      if (conn) {
        EXPECT_EQ(conn->remote_address(), address_of(host));
        const auto lines = log.matching("direct QUIC path established (multi-candidate)");
        // EXPECT is used throughout the body because the ASSERT macros contain a plain `return`,
        // which a coroutine does not allow. The loop below simply does nothing if no line was
        // found.
        EXPECT_EQ(lines.size(), 1u);
        for (const auto& line : lines) {
          EXPECT_EQ(line.rfind("info ", 0), 0u) << line;
          EXPECT_NE(line.find("peer=\"" + format_socket_addr(address_of(host)) + "\""), std::string::npos) << line;
          // Three addresses went in and the host's was there twice, so two are counted. The IPv6
          // one counts although it cannot be dialled.
          EXPECT_NE(line.find("candidates=2 "), std::string::npos) << line;
          EXPECT_NE(line.find("picked=\"" + row.picked.value_or("") + "\""), std::string::npos) << line;
        }
      } else {
        const auto lines = log.matching("direct QUIC path unavailable \u2014 staying on relay candidates=2");
        EXPECT_EQ(lines.size(), 1u);
      }
      if (row.stranger_dials) {
        // The probe can return before the stranger has its answer, so this gives the refusal time
        // to arrive.
        co_await sleep_for(50ms);
        EXPECT_TRUE(stranger_refused);
      }

      // Both connections were made here and the viewer's own dial wins. The accepted one must be
      // closed with a code and reason, not just left to time out.
      if (row.picked == "dialed") {
        // The host hears that the connection it dialled lost the race.
        EXPECT_TRUE(side.dialed);
        std::optional<ConnectionClose> ended;
        if (side.dialed) ended = co_await ending_of(*side.dialed, 2s);
        EXPECT_TRUE(ended);
        if (ended) {
          EXPECT_EQ(ended->origin, ConnectionClose::Origin::Peer);
          EXPECT_EQ(ended->code, 0u);
          EXPECT_EQ(ended->reason, "not chosen");
        }
      }
      if (conn) {
        // The chosen connection stays up.
        EXPECT_FALSE(conn->close_reason());
        conn->close(0, "test over");
      }
      if (side.accepted) side.accepted->close(0, "test over");
      if (side.dialed) side.dialed->close(0, "test over");
    });
  }
}

TEST(P2pProbe, FailedHandshakeOfAnAdmittedDialEndsTheAcceptHalf) {
  testing::LogCapture log;
  run_async([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto viewer = make_endpoint(ex);
    auto wrong = make_endpoint(ex, "kr/0");  // admitted, but its handshake cannot succeed
    auto host = make_endpoint(ex);
    bool later_taken = false;
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      (void)co_await wrong.connect(address_of(viewer), "peer", transport::CertificateCheck::Unpinned);
      // A second admitted attempt after the failure finds the half over.
      auto c = co_await host.connect(address_of(viewer), "peer", transport::CertificateCheck::Unpinned);
      later_taken = static_cast<bool>(c);
    }, asio::detached);

    std::vector<SocketAddr> candidates{address_of(wrong), address_of(host)};
    const auto start = Clock::now();
    // Neither peer admits the viewer, so its dials fail, and the failed handshake ends the accept
    // half. That is why the probe returns within one second although its limit is two.
    auto conn = co_await probe_direct_path_multi(viewer, candidates, 2s);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(conn);
    // Leaves time for the host's later dial to finish, so that `later_taken` is not false merely
    // because the attempt was still open.
    co_await sleep_for(100ms);
    EXPECT_FALSE(later_taken);
    EXPECT_EQ(log.matching("direct QUIC path unavailable").size(), 1u);
  });
}

TEST(P2pProbe, AbortLeavesNoConnectionAndNoOutcomeLine) {
  testing::LogCapture log;
  run_async([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto viewer = make_endpoint(ex);
    auto host = make_endpoint(ex);
    host.set_admitted_peers({address_of(viewer)});
    std::optional<QuicConnection> at_host;
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
      if (auto c = co_await host.accept()) at_host = std::move(*c);
    }, asio::detached);

    std::optional<ProbeHandle> probe;
    {
      // Leaving this block destroys the guard, and that is what aborts the probe.
      TaskGuard guard;
      probe = start_probe(ex, address_of(host), {}, viewer, guard, 5s);
      EXPECT_EQ(guard.size(), 1u);
      // The dial has gone through; the accept half is still waiting for the host.
      for (int i = 0; i < 1000 && !at_host; ++i) co_await sleep_for(1ms);
    }
    if (!probe || !at_host) {
      ADD_FAILURE() << "no probe, or its dial never reached the host";
      co_return;
    }
    auto outcome = co_await probe->join();
    // Either outcome will do, an aborted task or a finished one, as long as it hands over no
    // connection.
    if (auto* value = std::get_if<DirectConnection>(&outcome)) {
      EXPECT_FALSE(*value);
    }
    // The dial had already succeeded, so the host must see that connection end; otherwise the
    // abort would have left it open.
    auto ended = co_await ending_of(*at_host, 2s);
    EXPECT_TRUE(ended);
    // This shorter text matches both the "established" and the "unavailable" line, so neither may
    // have been logged.
    EXPECT_TRUE(log.matching("direct QUIC path").empty());
  });
}

// Without the host's own address the LAN candidate alone does not start a probe, and the guard
// gets no task. The context never has to run for this.
TEST(P2pProbe, NoHostAddressNoProbe) {
  asio::io_context io;
  auto viewer = make_endpoint(io.get_executor());
  TaskGuard guard;
  EXPECT_FALSE(start_probe(io.get_executor(), std::nullopt, {addr("10.0.0.5:4000")}, viewer, guard));
  EXPECT_EQ(guard.size(), 0u);
}

}  // namespace
}  // namespace kestrova::viewer_core
