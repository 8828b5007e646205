/*
 * Runs an HTTP or HTTPS listener and its connections as coroutines on a single thread. The
 * constructor opens the loopback port, queues the accept loop and starts the thread; each accepted
 * socket then becomes a session that reads a request, calls the handler and writes the answer.
 * Since one thread runs everything, handler calls of one server never overlap, but a handler that
 * blocks holds up every connection. Destruction stops the loop before the shared state goes.
 */
#include "http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <thread>

namespace kestrova::test_conductor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Makes an awaited operation return its error code as the first element instead of throwing, so an
// ordinary disconnect is a plain check.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

struct HttpServer::Impl {
  Impl(HttpServerOptions opts, Handler h) : options(std::move(opts)), handler(std::move(h)) {}

  HttpServerOptions options;
  Handler handler;
  // Declared before the io_context so that it outlives every session using it.
  std::optional<asio::ssl::context> ssl;
  asio::io_context ioc;
  // Built from ioc, so it has to stay declared after it.
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  bool origin_allowed(std::string_view origin) const {
    return std::find(options.cors_origins.begin(), options.cors_origins.end(), origin) !=
           options.cors_origins.end();
  }

  // One connection, request after request, until the peer goes or an error ends it.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives across requests because a read may already have fetched the start of the next one,
    // which a fresh buffer would lose.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each round needs a new one.
      http::request_parser<http::string_body> parser;
      // The limit is 1,048,576 bytes. A larger body fails the read, and the connection ends
      // without an answer.
      parser.body_limit(1 << 20);
      auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (rec) co_return;
      auto req = parser.release();

      RecordedRequest rr;
      rr.method = std::string(req.method_string());
      rr.target = std::string(req.target());
      for (const auto& field : req) {
        rr.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      rr.body = req.body();
      const auto origin = rr.header("origin");
      const bool cors = origin && origin_allowed(*origin);
      Answer a = handler(std::move(rr));

      // Wait out the scripted delay.
      if (a.delay.count() > 0) {
        // Only this connection waits; the thread goes on serving the others.
        asio::steady_timer timer(stream.get_executor(), a.delay);
        co_await timer.async_wait(kTuple);
      }

      http::response<http::string_body> res;
      res.version(req.version());
      res.result(a.status);
      if (!a.body.empty() && !a.content_type.empty()) {
        res.set(http::field::content_type, a.content_type);
      }
      // A header from the answer replaces the content type set above, and the CORS fields below
      // replace it in turn.
      for (const auto& [name, value] : a.headers) res.set(name, value);
      if (cors) {
        res.set(http::field::access_control_allow_origin, *origin);
        // A preflight request has gone through the handler like any other; only its headers
        // differ. Browsers may reuse the result for 600 seconds.
        if (req.method() == http::verb::options) {
          res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
          res.set(http::field::access_control_allow_headers, "authorization, content-type");
          res.set(http::field::access_control_max_age, "600");
        } else {
          res.set(http::field::access_control_expose_headers, "content-disposition");
        }
        res.set(http::field::vary, "Origin");
      }
      res.body() = std::move(a.body);
      res.prepare_payload();
      // Must follow prepare_payload, which sets the length from the real body. An answer can thus
      // announce 10 bytes while sending 5.
      if (a.content_length) res.content_length(*a.content_length);
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!ssl) {
      // The stream stays in this coroutine's frame because serve only borrows it, so serve has to
      // be awaited here and not spawned.
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (ec) co_return;
    co_await serve(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec == asio::error::operation_aborted) co_return;
      // Any other accept error concerns one connection attempt, so the loop carries on.
      if (ec) continue;
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {
  Impl& i = *impl_;
  if (i.options.tls) {
    i.ssl.emplace(asio::ssl::context::tls_server);
    i.ssl->use_certificate_chain(asio::buffer(i.options.tls->certificate_chain_pem));
    i.ssl->use_private_key(asio::buffer(i.options.tls->private_key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::address_v4::loopback(), i.options.port);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(tcp::acceptor::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen();
  // Read back after bind, since with port 0 the system picks the number only then.
  i.port = i.acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(i.ioc, i.accept_loop(), asio::detached);
  i.thread = std::thread([&i] { i.ioc.run(); });
}

HttpServer::~HttpServer() {
  // Stopping abandons waiting sessions and delays instead of finishing them. The join then ensures
  // nothing uses Impl when it is freed, so the destructor must run on another thread than the
  // server's.
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

bool HttpServer::tls() const { return impl_->ssl.has_value(); }

}  // namespace kestrova::test_conductor
