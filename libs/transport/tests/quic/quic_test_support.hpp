#pragma once
// Running coroutines in tests, and endpoints on loopback with short timeouts.

#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "kestrova/transport/quic/quic_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::transport::test {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using asio::awaitable;

// Runs `body` to completion on a fresh io_context; fails the test if it throws or if the
// context is still busy after `limit` (a leaked connection or timer).
inline void run_async(std::function<awaitable<void>()> body, std::chrono::milliseconds limit = 20s) {
  asio::io_context ioc;
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(ioc, body(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  ioc.run_for(limit);
  ASSERT_TRUE(finished) << "test body did not finish in time";
  ASSERT_TRUE(ioc.stopped()) << "work left behind after the test body finished";
  if (failure) std::rethrow_exception(failure);
}

inline awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The awaited value, or nullopt when `limit` passes first.
template <class T>
awaitable<std::optional<T>> within(awaitable<T> op, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || sleep_for(limit));
  if (r.index() == 0) co_return std::get<0>(std::move(r));
  co_return std::nullopt;
}

inline std::shared_ptr<const TransportTuning> tuning(std::uint64_t keep_alive, std::uint64_t idle) {
  auto t = std::make_shared<TransportTuning>();
  t->keep_alive_secs = keep_alive;
  t->idle_timeout_secs = idle;
  return t;
}

struct EndpointSetup {
  std::optional<Fingerprint> pin;  // absent: pinned to nothing anyone presents
  std::uint64_t keep_alive = 1;
  std::uint64_t idle = 5;
  std::string alpn{kAlpn};
  ip::udp::endpoint bind{ip::address_v4::loopback(), 0};
  std::unique_ptr<UdpSocket> socket;  // overrides `bind`

  EndpointSetup&& with_pin(const Fingerprint& f) && { pin = f; return std::move(*this); }
  EndpointSetup&& with_timeouts(std::uint64_t keep_alive_secs, std::uint64_t idle_secs) && {
    keep_alive = keep_alive_secs;
    idle = idle_secs;
    return std::move(*this);
  }
  EndpointSetup&& with_alpn(std::string a) && { alpn = std::move(a); return std::move(*this); }
  EndpointSetup&& with_bind(ip::udp::endpoint b) && { bind = b; return std::move(*this); }
  EndpointSetup&& with_socket(std::unique_ptr<UdpSocket> s) && { socket = std::move(s); return std::move(*this); }
};

// Not a coroutine on purpose: GCC 12 mishandles class-type parameters of coroutines.
inline QuicEndpoint make_endpoint(const asio::any_io_executor& ex, EndpointSetup setup = {}) {
  if (!setup.socket) {
    auto bound = UdpSocket::bind(ex, setup.bind);
    if (!bound) throw std::runtime_error(bound.error().chain());
    setup.socket = std::move(*bound);
  }
  EndpointOptions options;
  options.verifier = std::make_shared<const FingerprintVerifier>(setup.pin.value_or(Fingerprint{}));
  options.server_tuning = tuning(setup.keep_alive, setup.idle);
  options.client_tuning = tuning(setup.keep_alive, setup.idle);
  options.alpn = setup.alpn;
  auto ep = QuicEndpoint::create(ex, std::move(setup.socket), std::move(options));
  if (!ep) throw std::runtime_error(ep.error().chain());
  return std::move(*ep);
}

inline ip::udp::endpoint address_of(const QuicEndpoint& ep) {
  auto local = ep.local_addr();
  if (!local) throw std::runtime_error(local.error().chain());
  return *local;
}

// For EXPECT_TRUE: `r` failed, with a cause of kind `e`.
template <class T, class E>
testing::AssertionResult fails_with(const Result<T>& r, E e) {
  if (r) return testing::AssertionFailure() << "succeeded";
  if (!r.error().is(e)) return testing::AssertionFailure() << "failed otherwise: " << r.error().chain();
  return testing::AssertionSuccess();
}

// Throws (failing the test with the chain) when `r` holds an error.
template <class T>
T expect_ok(Result<T> r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().chain());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A dialled connection to `server` from `client`, and the server's side of it.
struct Pair {
  QuicConnection client;
  QuicConnection server;
};

inline awaitable<Pair> connect_pair(const QuicEndpoint& client, const QuicEndpoint& server) {
  server.set_admitted_peers({address_of(client)});
  auto dialled = expect_ok(co_await client.connect(address_of(server), "peer", CertificateCheck::Unpinned), "connect");
  auto accepted = expect_ok(co_await server.accept(), "accept");
  co_return Pair{std::move(dialled), std::move(accepted)};
}

}  // namespace kestrova::transport::test
