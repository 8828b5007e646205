// Connections over real QUIC on loopback: admission on the shared socket, closing with a
// code and reason, timeouts, and path statistics.

#include "dropping_socket.hpp"
#include "quic_test_support.hpp"

#include "kestrova/transport/quic/quic_error.hpp"

namespace kestrova::transport::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs pairs of endpoints inside one coroutine per test and checks what each side sees. Most tests
// share the same path: make_endpoint builds the sockets, connect_pair dials from its first
// argument to its second, and transfer proves the link by moving a known byte pattern over a new
// stream. Tests of admission and failure call connect and accept directly, so that the error
// itself can be examined. Where a fault is needed, a DroppingSocket is put under an endpoint and
// steered through a raw pointer kept by the test.
std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 131 + 7) & 0xFF);
  return out;
}

// Sends `n` bytes on a fresh stream from `from` and reads them back on `to`.
awaitable<void> transfer(const QuicConnection& from, const QuicConnection& to, std::size_t n) {
  // The pattern starts 7, 138, 13 and repeats after 256 bytes, since 131 is odd, so lost or
  // swapped bytes within a period show up in the comparison.
  const auto data = pattern(n);
  auto out = expect_ok(co_await from.open_bi(), "open_bi");
  // The whole write is awaited before the other side accepts or reads, so n has to fit in the send
  // buffer and the peer's window. The largest use here is 2 MiB.
  expect_ok(co_await out.send->write_all(data), "write_all");
  expect_ok(co_await out.send->finish(), "finish");
  auto in = expect_ok(co_await to.accept_bi(), "accept_bi");
  std::vector<std::byte> got(n);
  expect_ok(co_await in.recv->read_exact(got), "read_exact");
  EXPECT_TRUE(got == data);
}

TEST(QuicConnection, OneSocketCarriesDialledAndAcceptedConnections) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto middle = make_endpoint(ex);
    auto relay = make_endpoint(ex);
    auto host = make_endpoint(ex);
    // `middle` dials the relay and, on the same socket, accepts the host's dial.
    auto to_relay = co_await connect_pair(middle, relay);
    // In this pair `middle` is the server, while in to_relay it is the client. The four transfers
    // below therefore make its one socket send and receive in both roles.
    auto from_host = co_await connect_pair(host, middle);
    EXPECT_EQ(from_host.server.remote_address(), address_of(host));
    co_await transfer(to_relay.client, to_relay.server, 100'000);
    co_await transfer(from_host.client, from_host.server, 100'000);
    co_await transfer(to_relay.server, to_relay.client, 1000);
    co_await transfer(from_host.server, from_host.client, 1000);
  });
}

TEST(QuicConnection, OnlyAdmittedAddressesAreAccepted) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex);
    auto admitted = make_endpoint(ex);
    auto stranger = make_endpoint(ex);

    // Nothing admitted: refused, and promptly rather than by timeout.
    auto start = Clock::now();
    // Unpinned takes the certificate out of the question, so a failure here comes from admission.
    auto refused = co_await admitted.connect(address_of(server), "peer", CertificateCheck::Unpinned);
    EXPECT_TRUE(fails_with(refused, QuicError::ConnectionRefused));
    EXPECT_LT(Clock::now() - start, 500ms);

    // Admission goes by address and port together, so `stranger` stays refused although it dials
    // from the same machine.
    server.set_admitted_peers({address_of(admitted)});
    start = Clock::now();
    auto other = co_await stranger.connect(address_of(server), "peer", CertificateCheck::Unpinned);
    EXPECT_TRUE(fails_with(other, QuicError::ConnectionRefused));
    EXPECT_LT(Clock::now() - start, 500ms);

    auto ok = co_await admitted.connect(address_of(server), "peer", CertificateCheck::Unpinned);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().chain());
    // The result has two layers: the outer one is empty when the 2 s run out, the inner one holds
    // accept's own success or error. Both are checked before `**taken` is read.
    auto taken = co_await within(server.accept(), 2s);
    EXPECT_TRUE(taken && *taken);
    if (taken && *taken) {
      EXPECT_EQ((**taken).remote_address(), address_of(admitted));
    }

    // Back to refusing everyone once the probe is over.
    server.clear_admitted_peers();
    auto after = co_await admitted.connect(address_of(server), "peer", CertificateCheck::Unpinned);
    EXPECT_FALSE(after);
  });
}

// The probe bounds both halves with its own timer: giving up an accept or a dial must
// leave the endpoint usable and nothing running behind.
TEST(QuicConnection, AbandonedAcceptAndDialLeaveTheEndpointUsable) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex);
    auto client = make_endpoint(ex);
    // Bound but not read, so the dial below gets neither an answer nor a port-unreachable error
    // and is still pending when its 100 ms end.
    ip::udp::socket hole(ex, {ip::address_v4::loopback(), 0});

    server.set_admitted_peers({address_of(client)});
    EXPECT_FALSE(co_await within(server.accept(), 100ms));
    EXPECT_FALSE(co_await within(client.connect(hole.local_endpoint(), "peer", CertificateCheck::Unpinned), 100ms));

    // Uses the same two endpoints whose accept and dial were just given up, so anything those left
    // behind would get in the way here.
    auto pair = co_await connect_pair(client, server);
    co_await transfer(pair.client, pair.server, 1000);
  });
}

TEST(QuicConnection, CloseReachesPeerWithCodeAndReason) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);
    pair.server.close(0, "not chosen");
    auto seen = expect_ok(co_await pair.client.closed(), "closed");
    EXPECT_EQ(seen.origin, ConnectionClose::Origin::Peer);
    // Marks a code chosen by the application. It shows as "code 0" in display(), where a close by
    // the protocol itself reads "transport error".
    EXPECT_TRUE(seen.application);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.reason, "not chosen");
    EXPECT_EQ(seen.display(), "closed by peer (code 0): not chosen");
    // Further use fails, telling why.
    auto stream = co_await pair.client.open_bi();
    EXPECT_TRUE(fails_with(stream, QuicError::ClosedByPeer));
  });
}

TEST(QuicConnection, SilentPeerIsDroppedAtIdleTimeout) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto bound = UdpSocket::bind(ex, {ip::address_v4::loopback(), 0});
    // Ownership passes to the endpoint on the next line. The raw pointer is kept to silence the
    // socket later and is valid for as long as the endpoint holds it.
    auto* silent = new DroppingSocket(std::move(*bound), 0);
    auto quiet = make_endpoint(ex, EndpointSetup().with_timeouts(1, 2).with_socket(std::unique_ptr<UdpSocket>(silent)));
    auto watcher = make_endpoint(ex, EndpointSetup().with_timeouts(1, 2));
    auto pair = co_await connect_pair(watcher, quiet);
    // Comes after connect_pair because the handshake still needs the packets. The clock starts
    // right after, so `waited` covers the silence alone.
    silent->go_silent();
    const auto start = Clock::now();
    auto seen = expect_ok(co_await pair.client.closed(), "closed");
    const auto waited = Clock::now() - start;
    EXPECT_EQ(seen.origin, ConnectionClose::Origin::TimedOut);
    // The lower bound rules out a close that came at once for some other reason; the upper one
    // leaves room for a slow machine.
    EXPECT_GT(waited, 1500ms);
    EXPECT_LT(waited, 3000ms);
  });
}

TEST(QuicConnection, KeepAliveHoldsAnIdleLinkOpen) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex, EndpointSetup().with_timeouts(1, 2));
    auto b = make_endpoint(ex, EndpointSetup().with_timeouts(1, 2));
    auto pair = co_await connect_pair(a, b);
    // Longer than the 3 s within which the silent peer above must be dropped under the same
    // settings, so without keep-alive traffic both sides would have closed by now.
    co_await sleep_for(3500ms);
    EXPECT_FALSE(pair.client.close_reason());
    EXPECT_FALSE(pair.server.close_reason());
    co_await transfer(pair.client, pair.server, 10);
  });
}

TEST(QuicConnection, HandshakeToSilentPortFailsAtIdleTimeout) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    ip::udp::socket hole(ex, {ip::address_v4::loopback(), 0});  // bound, never read
    auto client = make_endpoint(ex, EndpointSetup().with_timeouts(1, 2));
    const auto start = Clock::now();
    auto conn = co_await client.connect(hole.local_endpoint(), "localhost");
    const auto waited = Clock::now() - start;
    // The port is open but mute, so the dial has to end by its own timer, within the same bounds
    // as an established link that goes silent.
    EXPECT_TRUE(fails_with(conn, QuicError::TimedOut));
    EXPECT_GT(waited, 1500ms);
    EXPECT_LT(waited, 3000ms);
  });
}

TEST(QuicConnection, StatisticsCountPacketsAndLosses) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto bound = UdpSocket::bind(ex, {ip::address_v4::loopback(), 0});
    auto* lossy = new DroppingSocket(std::move(*bound), 10);
    auto a = make_endpoint(ex, EndpointSetup().with_socket(std::unique_ptr<UdpSocket>(lossy)));
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);

    // Taken after the handshake, whose packets and losses already count, so the checks below
    // compare differences and not totals.
    const auto before = pair.client.stats();
    EXPECT_GT(before.smoothed_rtt.count(), 0);
    co_await transfer(pair.client, pair.server, 2 * 1024 * 1024);
    const auto after = pair.client.stats();
    // 2 MiB in 1000 packets would need about 2097 bytes in each, more than an ordinary datagram of
    // under 1500 bytes carries, so the count has to rise by more than that.
    EXPECT_GT(after.sent_packets, before.sent_packets + 1000);
    EXPECT_GT(lossy->dropped(), 0u);
    // The socket's own drop count shows that packets really vanished; this one shows that the
    // connection noticed.
    EXPECT_GT(after.lost_packets, before.lost_packets);
    EXPECT_GT(after.smoothed_rtt.count(), 0);
  });
}

TEST(QuicEndpointBind, BusyPortFailsWithBindContext) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    ip::udp::socket taken(ex, {ip::address_v4::loopback(), 0});
    auto ep = peer_endpoint(ex, taken.local_endpoint(), nullptr);
    EXPECT_FALSE(ep);
    if (!ep) {
      // message() is compared whole and has to be just the step that failed; chain() is printed
      // for the underlying cause.
      EXPECT_EQ(ep.error().message(), "bind UDP socket") << ep.error().chain();
    }
    co_return;
  });
}

TEST(QuicEndpointBind, MissingFingerprintBuildsNothing) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    ip::udp::socket probe(ex, {ip::address_v4::loopback(), 0});
    const auto port = probe.local_endpoint();
    // Binding to port 0 let the system pick a free port. It has to be released here, or the bind
    // at the end would fail on the probe itself.
    probe.close();
    auto ep = peer_endpoint_pinned(ex, port, std::nullopt);
    EXPECT_FALSE(ep);
    if (!ep) {
      EXPECT_TRUE(ep.error().mentions("tls_fingerprint")) << ep.error().chain();
    }
    // Nothing was bound: the port is still free.
    ip::udp::socket again(ex);
    boost::system::error_code ec;
    again.open(ip::udp::v4());
    // The error_code overload reports a port in use through `ec` instead of throwing.
    again.bind(port, ec);
    EXPECT_FALSE(ec) << ec.message();
    co_return;
  });
}

TEST(QuicEndpointBind, DualStackWildcardReachesIpv4AndIpv6) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex, EndpointSetup().with_bind({ip::address_v6::any(), 0}));
    const auto port = address_of(server).port();
    auto v4 = make_endpoint(ex);
    auto v6 = make_endpoint(ex, EndpointSetup().with_bind({ip::address_v6::loopback(), 0}));
    // The IPv4 peer is admitted in plain IPv4 form, though a dual-stack socket receives it as
    // ::ffff:127.0.0.1. The dial below succeeds only if the two forms are matched.
    server.set_admitted_peers({address_of(v4), address_of(v6)});
    auto over_v4 = co_await v4.connect({ip::address_v4::loopback(), port}, "peer", CertificateCheck::Unpinned);
    EXPECT_TRUE(over_v4) << (over_v4 ? "" : over_v4.error().chain());
    auto over_v6 = co_await v6.connect({ip::address_v6::loopback(), port}, "peer", CertificateCheck::Unpinned);
    EXPECT_TRUE(over_v6) << (over_v6 ? "" : over_v6.error().chain());
    // Either peer may come out first, so the check below accepts the IPv4 address in both places.
    auto first = expect_ok(co_await server.accept(), "accept");
    auto second = expect_ok(co_await server.accept(), "accept");
    // IPv4 peers show as IPv4 even though the socket is IPv6.
    EXPECT_TRUE(first.remote_address() == address_of(v4) || second.remote_address() == address_of(v4));
  });
}

}  // namespace
}  // namespace kestrova::transport::test
