#include "kestrova/test_conductor/test_conductor.hpp"

#include "kestrova/test_conductor/test_pki.hpp"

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
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace kestrova::test_conductor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ojson = nlohmann::ordered_json;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string error_body(std::string_view text) { return ojson{{"error", text}}.dump(); }

std::string rfc3339_in(std::chrono::seconds from_now) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

struct User {
  std::string id;
  std::string email;
  std::string password;
  std::string default_org_id;
};

ojson user_view(const User& u) {
  return ojson{{"id", u.id},
               {"email", u.email},
               {"email_verified", true},
               {"is_admin", false},
               {"default_org_id", u.default_org_id}};
}

struct Scripts {
  std::deque<Answer> once;
  std::optional<Answer> standing;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

struct TestConductor::Impl {
  explicit Impl(TestConductorOptions opts) : options(std::move(opts)) {}

  TestConductorOptions options;
  std::string root_pem;
  // Declared before the io_context so that it outlives every session using it.
  std::optional<asio::ssl::context> ssl;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  std::array<Scripts, 4> scripts;
  std::map<std::string, User> users;           // by lower-case e-mail
  std::map<std::string, std::string> tokens;   // token -> lower-case e-mail
  std::vector<RecordedRequest> recorded;
  SessionOffer offer;
  std::uint64_t counter = 0;
  boost::uuids::random_generator uuids;

  std::string new_uuid() { return boost::uuids::to_string(uuids()); }

  User& add_user_locked(std::string_view email, std::string_view password) {
    auto key = lower(email);
    User& u = users[key];
    u = User{new_uuid(), key, std::string(password), new_uuid()};
    return u;
  }

  std::string issue_token_locked(const std::string& email_key) {
    auto token = fmt::format("kr-test-token-{}", ++counter);
    tokens[token] = email_key;
    return token;
  }

  // The route a target names, after the prefix; nullopt for any other target.
  std::optional<Route> route_of(std::string_view target) const {
    auto path = target.substr(0, target.find('?'));
    if (!path.starts_with(options.path_prefix)) return std::nullopt;
    path.remove_prefix(options.path_prefix.size());
    if (path == "/auth/login") return Route::Login;
    if (path == "/auth/signup") return Route::Signup;
    if (path == "/auth/logout") return Route::Logout;
    static const std::regex session(R"(/api/v1/orgs/[^/]+/devices/[^/]+/session)");
    if (std::regex_match(path.begin(), path.end(), session)) return Route::DeviceSession;
    return std::nullopt;
  }

  std::optional<std::string> bearer_email(const RecordedRequest& req) const {
    auto auth = req.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    auto it = tokens.find(auth->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // Records the request and picks its answer; runs under the mutex.
  Answer answer(RecordedRequest req) {
    std::lock_guard lock(mutex);
    recorded.push_back(req);
    auto route = route_of(req.target);
    if (!route) return {404, error_body("not found")};
    if (req.method != "POST") return {405, error_body("method not allowed")};
    Scripts& s = scripts[static_cast<std::size_t>(*route)];
    if (!s.once.empty()) {
      Answer a = std::move(s.once.front());
      s.once.pop_front();
      return a;
    }
    if (s.standing) return *s.standing;
    return happy_path(*route, req);
  }

  Answer happy_path(Route route, const RecordedRequest& req) {
    switch (route) {
      case Route::Login:
      case Route::Signup: {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string() ||
            !body.contains("password") || !body["password"].is_string()) {
          return {400, error_body("invalid body")};
        }
        auto email = body["email"].get<std::string>();
        auto password = body["password"].get<std::string>();
        auto it = users.find(lower(email));
        if (route == Route::Signup) {
          if (it != users.end()) return {409, error_body("email already registered")};
          return {201, user_view(add_user_locked(email, password)).dump()};
        }
        if (it == users.end() || it->second.password != password) {
          return {401, error_body("invalid credentials")};
        }
        ojson out{{"token", issue_token_locked(it->first)},
                  {"user", user_view(it->second)},
                  {"expires_at", rfc3339_in(std::chrono::hours(24))}};
        return {200, out.dump()};
      }
      case Route::Logout: {
        auto auth = req.header("authorization");
        if (!bearer_email(req)) return {401, error_body("unauthorized")};
        tokens.erase(auth->substr(7));
        return {204, "", {}, ""};
      }
      case Route::DeviceSession: {
        if (!bearer_email(req)) return {401, error_body("unauthorized")};
        ojson out{{"status", "ready"},
                  {"relay_addr", offer.relay_addr},
                  {"ticket", fmt::format("kr-test-ticket-{}", ++counter)},
                  {"session_id", new_uuid()},
                  {"expires_at", rfc3339_in(std::chrono::minutes(5))},
                  {"relay",
                   {{"display_name", offer.relay_display_name},
                    {"region", offer.relay_region},
                    {"tls_fingerprint", offer.tls_fingerprint
                                            ? ojson(*offer.tls_fingerprint)
                                            : ojson(nullptr)}}},
                  {"effective_policy", ojson::parse(offer.effective_policy_json)}};
        return {200, out.dump()};
      }
    }
    return {500, error_body("unreachable")};
  }

  // One connection, request after request, until the peer goes or an error ends it.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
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
      Answer a = answer(std::move(rr));

      // Wait out the scripted delay.
      if (a.delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), a.delay);
        co_await timer.async_wait(kTuple);
      }

      http::response<http::string_body> res;
      res.version(req.version());
      res.result(a.status);
      if (!a.body.empty() && !a.content_type.empty()) {
        res.set(http::field::content_type, a.content_type);
      }
      res.body() = std::move(a.body);
      res.prepare_payload();
      if (a.content_length) res.content_length(*a.content_length);
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!ssl) {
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
      if (ec) continue;
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

TestConductor::TestConductor(TestConductorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& i = *impl_;
  if (i.options.tls) {
    auto pki = make_test_pki();
    i.root_pem = pki.root_pem;
    i.ssl.emplace(asio::ssl::context::tls_server);
    i.ssl->use_certificate_chain(asio::buffer(pki.server_cert_pem));
    i.ssl->use_private_key(asio::buffer(pki.server_key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::address_v4::loopback(), i.options.port);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(tcp::acceptor::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen();
  i.port = i.acceptor.local_endpoint().port();
  asio::co_spawn(i.ioc, i.accept_loop(), asio::detached);
  i.thread = std::thread([&i] { i.ioc.run(); });
}

TestConductor::~TestConductor() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t TestConductor::port() const { return impl_->port; }

std::string TestConductor::base_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->ssl ? "https" : "http", impl_->port,
                     impl_->options.path_prefix);
}

const std::string& TestConductor::root_certificate_pem() const { return impl_->root_pem; }

void TestConductor::script(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[static_cast<std::size_t>(route)].standing = std::move(answer);
}

void TestConductor::script_once(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[static_cast<std::size_t>(route)].once.push_back(std::move(answer));
}

void TestConductor::clear_script(Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[static_cast<std::size_t>(route)] = {};
}

std::string TestConductor::add_user(std::string_view email, std::string_view password) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add_user_locked(email, password).id;
}

std::string TestConductor::issue_token(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  return impl_->issue_token_locked(lower(email));
}

bool TestConductor::token_valid(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.contains(std::string(token));
}

void TestConductor::set_session_offer(SessionOffer offer) {
  std::lock_guard lock(impl_->mutex);
  impl_->offer = std::move(offer);
}

std::vector<RecordedRequest> TestConductor::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

void TestConductor::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace kestrova::test_conductor
