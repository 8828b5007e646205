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
#include <variant>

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
               {"display_name", nullptr},
               {"phone", nullptr},
               {"avatar_url", nullptr},
               {"email_verified", true},
               {"totp_enabled", false},
               {"can_create_org", false},
               {"is_admin", false},
               {"default_org_id", u.default_org_id}};
}

struct Device {
  std::string id;
  DeviceSeed seed;
};

struct Org {
  std::string id;
  std::string name;
  std::map<std::string, std::vector<std::string>> members;  // lower-case e-mail -> permissions
  std::vector<Device> devices;
};

ojson device_view(const Device& d) {
  return ojson{{"id", d.id},
               {"display_name", d.seed.display_name},
               {"public_id", d.seed.public_id},
               {"platform", d.seed.platform},
               {"is_online", d.seed.online},
               {"in_session", false},
               {"last_connected_at", nullptr},
               {"policy_id", nullptr},
               {"policy_sync_pending", false},
               {"update_in_progress", false},
               {"update_available", false},
               {"update_pending_version", nullptr},
               {"host_version", "demo"},
               {"latest_host_version", "demo"},
               {"updater_status", nullptr},
               {"group_memberships", ojson::array()}};
}

// The "limit" of a query (default 50, 1 to 500), or nullopt when it does not read.
std::optional<std::size_t> query_limit(std::string_view target) {
  static const std::regex limit(R"([?&]limit=([^&]*))");
  std::string t(target);
  std::smatch m;
  if (!std::regex_search(t, m, limit)) return 50;
  const auto text = m[1].str();
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  const auto n = std::stoul(text);
  if (n < 1 || n > 500) return std::nullopt;
  return n;
}

constexpr std::size_t kRouteCount = static_cast<std::size_t>(Route::CodesExist) + 1;

// A route and the identifiers its path names.
struct Matched {
  Route route;
  const char* method;
  std::string org{};
  std::string device{};
};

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
  std::array<Scripts, kRouteCount> scripts;
  std::map<std::string, Org> orgs;  // by id
  std::vector<ojson> recent_sessions;  // newest last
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
  std::optional<Matched> route_of(std::string_view target) const {
    auto path_view = target.substr(0, target.find('?'));
    if (!path_view.starts_with(options.path_prefix)) return std::nullopt;
    path_view.remove_prefix(options.path_prefix.size());
    const std::string path(path_view);
    if (path == "/auth/login") return Matched{Route::Login, "POST"};
    if (path == "/auth/signup") return Matched{Route::Signup, "POST"};
    if (path == "/auth/logout") return Matched{Route::Logout, "POST"};
    if (path == "/api/v1/me") return Matched{Route::Me, "GET"};
    if (path == "/api/v1/orgs") return Matched{Route::Orgs, "GET"};
    if (path == "/api/v1/relays/pick") return Matched{Route::RelayPick, "GET"};
    if (path == "/api/v1/relays/codes/exists") return Matched{Route::CodesExist, "POST"};
    static const std::regex session(R"(/api/v1/orgs/([^/]+)/devices/([^/]+)/session)");
    static const std::regex org_route(R"(/api/v1/orgs/([^/]+)/(me/permissions|devices|sessions/recent|device-groups|policies))");
    std::smatch m;
    if (std::regex_match(path, m, session)) return Matched{Route::DeviceSession, "POST", m[1], m[2]};
    if (std::regex_match(path, m, org_route)) {
      const auto what = m[2].str();
      const Route r = what == "devices"           ? Route::Devices
                      : what == "sessions/recent" ? Route::RecentSessions
                      : what == "device-groups"   ? Route::DeviceGroups
                      : what == "policies"        ? Route::Policies
                                                  : Route::MyPermissions;
      return Matched{r, "GET", m[1]};
    }
    return std::nullopt;
  }

  bool origin_allowed(std::string_view origin) const {
    return std::find(options.cors_origins.begin(), options.cors_origins.end(), origin) !=
           options.cors_origins.end();
  }

  // The organisation the path names for a signed-in user, or the answer refusing it.
  std::variant<Org*, Answer> member_org(const std::string& org_id, const std::string& email) {
    auto it = orgs.find(org_id);
    if (it == orgs.end()) return Answer{404, error_body("organization not found")};
    if (!it->second.members.contains(email)) return Answer{403, error_body("forbidden")};
    return &it->second;
  }

  std::optional<std::string> bearer_email(const RecordedRequest& req) const {
    auto auth = req.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    auto it = tokens.find(auth->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // A browser's preflight: allowed for the configured origins only, as a conductor
  // without that origin in its list would leave the browser to refuse the call.
  Answer preflight(RecordedRequest req, bool allowed) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(req));
    if (!allowed) return {403, error_body("origin not allowed")};
    return {204, "", {}, ""};
  }

  // Records the request and picks its answer; runs under the mutex.
  Answer answer(RecordedRequest req) {
    std::lock_guard lock(mutex);
    recorded.push_back(req);
    auto matched = route_of(req.target);
    if (!matched) return {404, error_body("not found")};
    if (req.method != matched->method) return {405, error_body("method not allowed")};
    Scripts& s = scripts[static_cast<std::size_t>(matched->route)];
    if (!s.once.empty()) {
      Answer a = std::move(s.once.front());
      s.once.pop_front();
      return a;
    }
    if (s.standing) return *s.standing;
    return happy_path(*matched, req);
  }

  Answer happy_path(const Matched& matched, const RecordedRequest& req) {
    const Route route = matched.route;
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
        auto email = bearer_email(req);
        if (!email) return {401, error_body("unauthorized")};
        // A known organisation holds to its members and devices; any other id is
        // answered as before, for tests that never seed one.
        const Device* device = nullptr;
        if (orgs.contains(matched.org)) {
          auto org = member_org(matched.org, *email);
          if (auto* refused = std::get_if<Answer>(&org)) return *refused;
          const auto& devices = std::get<Org*>(org)->devices;
          auto d = std::find_if(devices.begin(), devices.end(),
                                [&](const Device& x) { return x.id == matched.device; });
          if (d == devices.end()) return {404, error_body("device not found")};
          if (!d->seed.online) return {409, error_body("device offline")};
          device = &*d;
        }
        const auto session_id = new_uuid();
        ojson out{{"status", "ready"},
                  {"relay_addr", offer.relay_addr},
                  {"ticket", offer.ticket ? *offer.ticket : fmt::format("kr-test-ticket-{}", ++counter)},
                  {"session_id", session_id},
                  {"expires_at", rfc3339_in(std::chrono::minutes(5))},
                  {"relay",
                   {{"display_name", offer.relay_display_name},
                    {"region", offer.relay_region},
                    {"tls_fingerprint", offer.tls_fingerprint
                                            ? ojson(*offer.tls_fingerprint)
                                            : ojson(nullptr)}}},
                  {"effective_policy", ojson::parse(offer.effective_policy_json)}};
        if (device) {
          recent_sessions.push_back(ojson{{"session_id", session_id},
                                          {"org_id", matched.org},
                                          {"device_id", device->id},
                                          {"device_display_name", device->seed.display_name},
                                          {"device_public_id", device->seed.public_id},
                                          {"device_is_online", device->seed.online},
                                          {"host_id_raw", nullptr},
                                          {"host_id_display", nullptr},
                                          {"viewer_email", *email},
                                          {"pairing_mode", "device"},
                                          {"bytes_forwarded", 0},
                                          {"duration_ms", nullptr},
                                          {"ended_at", rfc3339_in(std::chrono::seconds(0))}});
        }
        return {200, out.dump()};
      }
      case Route::Me: {
        auto email = bearer_email(req);
        if (!email) return {401, error_body("unauthorized")};
        return {200, user_view(users.at(*email)).dump()};
      }
      case Route::Orgs: {
        auto email = bearer_email(req);
        if (!email) return {401, error_body("unauthorized")};
        ojson out = ojson::array();
        for (const auto& [id, org] : orgs) {
          if (org.members.contains(*email)) out.push_back(ojson{{"id", id}, {"name", org.name}});
        }
        return {200, out.dump()};
      }
      case Route::MyPermissions:
      case Route::Devices:
      case Route::RecentSessions:
      case Route::DeviceGroups:
      case Route::Policies: {
        auto email = bearer_email(req);
        if (!email) return {401, error_body("unauthorized")};
        auto org_or = member_org(matched.org, *email);
        if (auto* refused = std::get_if<Answer>(&org_or)) return *refused;
        const Org& org = *std::get<Org*>(org_or);
        if (route == Route::MyPermissions) {
          return {200, ojson{{"permissions", org.members.at(*email)}}.dump()};
        }
        // The devices page asks for both; organisations here have no groups or policies.
        if (route == Route::DeviceGroups || route == Route::Policies) return {200, "[]"};
        if (route == Route::Devices) {
          ojson out = ojson::array();
          for (const auto& d : org.devices) out.push_back(device_view(d));
          return {200, out.dump()};
        }
        auto limit = query_limit(req.target);
        if (!limit) return {400, error_body("invalid limit")};
        ojson out = ojson::array();
        for (auto it = recent_sessions.rbegin(); it != recent_sessions.rend() && out.size() < *limit; ++it) {
          if ((*it)["org_id"] == org.id) out.push_back(*it);
        }
        return {200, out.dump()};
      }
      case Route::RelayPick: {
        // Public: the page asks before anyone signs in.
        ojson out{{"relay_addr", offer.relay_addr},
                  {"relay",
                   {{"display_name", offer.relay_display_name},
                    {"region", offer.relay_region},
                    {"tls_fingerprint", offer.tls_fingerprint ? ojson(*offer.tls_fingerprint)
                                                              : ojson(nullptr)}}}};
        return {200, out.dump()};
      }
      case Route::CodesExist: {
        if (!bearer_email(req)) return {401, error_body("unauthorized")};
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("codes") || !body["codes"].is_array()) {
          return {400, error_body("invalid body")};
        }
        ojson online = ojson::array();
        for (const auto& code : body["codes"]) {
          if (!code.is_string()) return {400, error_body("invalid body")};
          for (const auto& [id, org] : orgs) {
            for (const auto& d : org.devices) {
              if (d.seed.online && d.seed.public_id == code.get<std::string>()) online.push_back(code.get<std::string>());
            }
          }
        }
        return {200, ojson{{"online", online}, {"in_session", ojson::array()}}.dump()};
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
      const auto origin = rr.header("origin");
      const bool cors = origin && origin_allowed(*origin);
      Answer a = rr.method == "OPTIONS" ? preflight(std::move(rr), cors) : answer(std::move(rr));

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
      if (cors) {
        res.set(http::field::access_control_allow_origin, *origin);
        if (req.method() == http::verb::options) {
          res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
          res.set(http::field::access_control_allow_headers, "authorization, content-type");
          res.set(http::field::access_control_max_age, "600");
        }
        res.set(http::field::vary, "Origin");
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

std::string TestConductor::add_org(std::string_view member_email, std::string_view name,
                                   std::vector<std::string> permissions) {
  std::lock_guard lock(impl_->mutex);
  Org org{impl_->new_uuid(), std::string(name), {}, {}};
  const auto key = lower(member_email);
  org.members[key] = std::move(permissions);
  if (auto u = impl_->users.find(key); u != impl_->users.end()) u->second.default_org_id = org.id;
  auto id = org.id;
  impl_->orgs.emplace(id, std::move(org));
  return id;
}

std::string TestConductor::add_device(std::string_view org_id, DeviceSeed device) {
  std::lock_guard lock(impl_->mutex);
  auto& org = impl_->orgs.at(std::string(org_id));
  org.devices.push_back(Device{impl_->new_uuid(), std::move(device)});
  return org.devices.back().id;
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
