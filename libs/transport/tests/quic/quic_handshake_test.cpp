// Dialling and pinning over real QUIC on loopback: the fingerprint check, the exempt
// name, ALPN, and the failures a dial can end with.

#include "quic_test_support.hpp"

#include "kestrova/transport/quic/quic_error.hpp"

#include <regex>

namespace kestrova::transport::test {
namespace {

// Dials a server under different pins, names and ALPN values and checks which error, if any, the
// client gets. The tests take the server's real fingerprint from its certificate, so the server
// has to exist before a client pinned to it is built. The client's address is admitted before each
// dial, which keeps refusal by address from hiding the failure under test.
Fingerprint fingerprint_of(const QuicEndpoint& ep) { return certificate_fingerprint(ep.certificate_der()); }

TEST(QuicHandshake, PinnedDialNegotiatesAlpn) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex);
    auto client = make_endpoint(ex, EndpointSetup().with_pin(fingerprint_of(server)));
    server.set_admitted_peers({address_of(client)});
    auto conn = expect_ok(co_await client.connect(address_of(server), "localhost"), "connect");
    EXPECT_EQ(conn.alpn(), "kr/1");
    EXPECT_EQ(conn.remote_address(), address_of(server));
  });
}

TEST(QuicHandshake, WrongFingerprintFailsWithMismatchText) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex);
    Fingerprint wrong = fingerprint_of(server);
    // Inverts every bit of the first byte, for example 0x3a to 0xc5, so the pin differs whatever
    // the certificate is.
    wrong[0] ^= 0xFF;
    auto client = make_endpoint(ex, EndpointSetup().with_pin(wrong));
    server.set_admitted_peers({address_of(client)});
    auto conn = co_await client.connect(address_of(server), "localhost");
    EXPECT_FALSE(conn);
    if (conn) co_return;
    EXPECT_TRUE(conn.error().is(QuicError::CertificateRejected)) << conn.error().chain();
    const std::regex text("relay cert fingerprint mismatch \\(expected [0-9a-f]{16}\u2026, got [0-9a-f]{16}\u2026\\)");
    EXPECT_TRUE(std::regex_search(conn.error().chain(), text)) << conn.error().chain();
    // The server's side of an admitted attempt that failed its handshake ends accept().
    auto accepted = co_await within(server.accept(), 2s);
    // The outer value must be present, meaning accept() ended before the 2 s were up, and the
    // inner one must be an error.
    EXPECT_TRUE(accepted && !*accepted);
  });
}

// Only the dial's own setting skips the pin; no name the server is dialled under does.
TEST(QuicHandshake, OnlyAnUnpinnedDialSkipsThePin) {
  struct Row {
    const char* name;
    CertificateCheck check;
    bool accepted;
  };
  // "peer" and "localhost" appear under both settings, so a changed outcome can only come from
  // `check`.
  const Row rows[] = {
      {.name = "peer", .check = CertificateCheck::Pinned, .accepted = false},
      {.name = "localhost", .check = CertificateCheck::Pinned, .accepted = false},
      {.name = "127.0.0.1", .check = CertificateCheck::Pinned, .accepted = false},
      {.name = "peer", .check = CertificateCheck::Unpinned, .accepted = true},
      {.name = "localhost", .check = CertificateCheck::Unpinned, .accepted = true},
  };
  run_async([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex);
    auto client = make_endpoint(ex);  // pinned to a fingerprint nobody has
    server.set_admitted_peers({address_of(client)});
    // All rows share one client and server, so the unpinned dials also show that three rejected
    // ones did no lasting harm.
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      auto conn = co_await client.connect(address_of(server), row.name, row.check);
      EXPECT_EQ(conn.has_value(), row.accepted) << (conn ? "" : conn.error().chain());
    }
  });
}

TEST(QuicHandshake, ServerOfferingAnotherAlpnFails) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = make_endpoint(ex, EndpointSetup().with_alpn("kr/2"));
    // The pin is right, which leaves the ALPN as the one thing to disagree on: the client offers
    // "kr/1".
    auto client = make_endpoint(ex, EndpointSetup().with_pin(fingerprint_of(server)));
    server.set_admitted_peers({address_of(client)});
    auto conn = co_await within(client.connect(address_of(server), "localhost"), 2s);
    // True here means that the dial ended within 2 s, not that it succeeded; the result itself is
    // checked below.
    EXPECT_TRUE(conn) << "the dial should fail fast, not time out";
    if (!conn) co_return;
    EXPECT_FALSE(*conn);
    if (!*conn) {
      EXPECT_TRUE(conn->error().is(QuicError::HandshakeFailed)) << conn->error().chain();
    }
  });
}

}  // namespace
}  // namespace kestrova::transport::test
