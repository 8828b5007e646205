#include "kestrova/test_conductor/test_conductor.hpp"

#include "conductor_state.hpp"
#include "http_server.hpp"
#include "kestrova/test_conductor/test_pki.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace kestrova::test_conductor {

struct TestConductor::Impl {
  explicit Impl(TestConductorOptions opts) : options(std::move(opts)) {}

  TestConductorOptions options;
  std::string root_pem;
  mutable std::mutex mutex;  // guards state
  ConductorState state;
  // Last: it stops (and joins its thread) before the state it calls into goes.
  std::optional<HttpServer> server;

  bool origin_allowed(std::string_view origin) const {
    return std::find(options.cors_origins.begin(), options.cors_origins.end(), origin) !=
           options.cors_origins.end();
  }

  // Records the request and picks its answer: a browser's preflight, a scripted answer,
  // or the route's own.
  Answer answer(RecordedRequest req) {
    std::lock_guard lock(mutex);
    state.recorded.push_back(req);
    if (req.method == "OPTIONS") {
      // Allowed for the configured origins only, as a conductor without that origin in
      // its list would leave the browser to refuse the call.
      const auto origin = req.header("origin");
      if (!origin || !origin_allowed(*origin)) return error_answer(403, "origin not allowed");
      return {204, "", {}, ""};
    }
    std::string_view path = req.target;
    path = path.substr(0, path.find('?'));
    if (!path.starts_with(options.path_prefix)) return error_answer(404, "not found");
    path.remove_prefix(options.path_prefix.size());

    bool path_known = false;
    for (const auto& route : all_routes()) {
      auto params = match_path(route.pattern, path);
      if (!params) continue;
      path_known = true;
      if (route.method != req.method) continue;
      if (route.scripted) {
        Scripts& s = state.scripts[static_cast<std::size_t>(*route.scripted)];
        if (!s.once.empty()) {
          Answer a = std::move(s.once.front());
          s.once.pop_front();
          return a;
        }
        if (s.standing) return *s.standing;
      }
      return route.handler(state, RouteContext{req, *params});
    }
    return path_known ? error_answer(405, "method not allowed") : error_answer(404, "not found");
  }
};

TestConductor::TestConductor(TestConductorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& i = *impl_;
  HttpServerOptions server{.port = i.options.port, .cors_origins = i.options.cors_origins};
  if (i.options.tls) {
    auto pki = make_test_pki();
    i.root_pem = pki.root_pem;
    server.tls = TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
  }
  i.server.emplace(std::move(server), [&i](RecordedRequest req) { return i.answer(std::move(req)); });
}

TestConductor::~TestConductor() { impl_->server.reset(); }

std::uint16_t TestConductor::port() const { return impl_->server->port(); }

std::string TestConductor::base_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->server->tls() ? "https" : "http", impl_->server->port(),
                     impl_->options.path_prefix);
}

const std::string& TestConductor::root_certificate_pem() const { return impl_->root_pem; }

void TestConductor::script(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)].standing = std::move(answer);
}

void TestConductor::script_once(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)].once.push_back(std::move(answer));
}

void TestConductor::clear_script(Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)] = {};
}

std::string TestConductor::add_user(std::string_view email, std::string_view password) {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.add_user(email, password).id;
}

std::string TestConductor::issue_token(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.issue_token(lower(email));
}

bool TestConductor::token_valid(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.tokens.contains(std::string(token));
}

void TestConductor::set_session_offer(SessionOffer offer) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.offer = std::move(offer);
}

std::string TestConductor::add_org(std::string_view member_email, std::string_view name,
                                   std::vector<std::string> permissions) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org org{state.new_uuid(), std::string(name), {}, {}};
  const auto key = lower(member_email);
  org.members[key] = std::move(permissions);
  if (auto u = state.users.find(key); u != state.users.end()) u->second.default_org_id = org.id;
  auto id = org.id;
  state.orgs.emplace(id, std::move(org));
  return id;
}

std::string TestConductor::add_device(std::string_view org_id, DeviceSeed device) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  auto& org = state.orgs.at(std::string(org_id));
  org.devices.push_back(Device{state.new_uuid(), std::move(device)});
  return org.devices.back().id;
}

std::vector<RecordedRequest> TestConductor::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.recorded;
}

void TestConductor::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.recorded.clear();
}

}  // namespace kestrova::test_conductor
