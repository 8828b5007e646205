/*
 * Runs a scriptable HTTP or HTTPS double of the conductor for tests. The constructor starts the
 * server, whose callback hands requests to Impl::answer, which records them and then picks a
 * preflight answer, a scripted one or the matching route's handler. The seeding methods write to
 * the same state that the handlers read and change, and one mutex guards both sides, so a test can
 * seed or script while requests arrive. Seeding has an order: users come before the organisations
 * they join, and organisations before their contents. A seed that refers to an unknown record
 * throws std::invalid_argument.
 */
#include "kestrova/test_conductor/test_conductor.hpp"

#include "conductor_state.hpp"
#include "http_server.hpp"
#include "kestrova/test_conductor/test_pki.hpp"
#include "policy_fields.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace kestrova::test_conductor {

// Lives on the heap behind impl_, so the reference that the server's callback captures keeps
// pointing to the same object.
struct TestConductor::Impl {
  explicit Impl(TestConductorOptions opts) : options(std::move(opts)) {}

  TestConductorOptions options;
  // Stays empty without TLS. It is written before the server starts and not changed afterwards, so
  // it is read without the mutex.
  std::string root_pem;
  mutable std::mutex mutex;  // guards state
  ConductorState state;
  // Last: it stops (and joins its thread) before the state it calls into goes.
  std::optional<HttpServer> server;

  // Compares the whole string, scheme and port included, with no wildcards: a configured "*"
  // matches only an origin that is literally "*".
  bool origin_allowed(std::string_view origin) const {
    return std::find(options.cors_origins.begin(), options.cors_origins.end(), origin) !=
           options.cors_origins.end();
  }

  // Records the request and picks its answer: a browser's preflight, a scripted answer,
  // or the route's own.
  Answer answer(RecordedRequest req) {
    // Held until the handler has returned, so requests are answered one at a time. A handler must
    // not call the public methods that lock this mutex, because std::mutex is not recursive.
    std::lock_guard lock(mutex);
    // Comes before every check, so preflights and refused requests show up in requests() too.
    state.recorded.push_back(req);
    if (req.method == "OPTIONS") {
      // Allowed for the configured origins only, as a conductor without that origin in
      // its list would leave the browser to refuse the call.
      const auto origin = req.header("origin");
      if (!origin || !origin_allowed(*origin)) return error_answer(403, "origin not allowed");
      return {204, "", {}, ""};
    }
    std::string_view path = req.target;
    // Without a "?" find returns npos, and substr then keeps the whole target.
    path = path.substr(0, path.find('?'));
    if (!path.starts_with(options.path_prefix)) return error_answer(404, "not found");
    // The patterns are written without the prefix: with path_prefix "/base", "/base/api/v1/me" is
    // matched as "/api/v1/me". An empty prefix lets every path through unchanged.
    path.remove_prefix(options.path_prefix.size());

    // Tells 405 from 404 at the end. A path that fits under another method doesn't end the search,
    // as a later entry may serve the same path with the right method.
    bool path_known = false;
    for (const auto& route : all_routes()) {
      auto params = match_path(route.pattern, path);
      if (!params) continue;
      path_known = true;
      if (route.method != req.method) continue;
      // A scripted answer replaces the handler altogether, so neither its checks nor its changes
      // to the state take place. Queued answers go first, then the standing one: with 500 standing
      // and 401 queued once, three requests get 401, 500, 500.
      if (route.scripted) {
        Scripts& s = state.scripts[static_cast<std::size_t>(*route.scripted)];
        if (!s.once.empty()) {
          // Moved out before pop_front, which destroys the element that front() refers to.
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
    // Has to be set before the server is started below, since the certificate's root must be ready
    // for clients by then.
    i.root_pem = pki.root_pem;
    server.tls = TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
  }
  i.server.emplace(std::move(server), [&i](RecordedRequest req) { return i.answer(std::move(req)); });
  std::lock_guard lock(i.mutex);
  // The URL contains the server's port, so it can be built only once the server exists.
  i.state.base_url = base_url();
}

TestConductor::~TestConductor() { impl_->server.reset(); }

std::uint16_t TestConductor::port() const { return impl_->server->port(); }

std::string TestConductor::base_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->server->tls() ? "https" : "http", impl_->server->port(),
                     impl_->options.path_prefix);
}

const std::string& TestConductor::root_certificate_pem() const { return impl_->root_pem; }

// Replaces the route's earlier standing answer but leaves queued one-time answers in place, and
// those are still used first.
void TestConductor::script(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)].standing = std::move(answer);
}

// Repeated calls add up: the answers are used in the order queued, one per request, before the
// standing answer or the handler takes over.
void TestConductor::script_once(Route route, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)].once.push_back(std::move(answer));
}

// Drops the standing answer and any unused queued ones, so the route's own handler answers again.
void TestConductor::clear_script(Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.scripts[static_cast<std::size_t>(route)] = {};
}

std::string TestConductor::add_user(std::string_view email, std::string_view password,
                                    std::optional<std::string> display_name) {
  std::lock_guard lock(impl_->mutex);
  User& user = impl_->state.add_user(email, password);
  // Set under the same lock as the insertion, so no request can see the user without the display
  // name.
  user.display_name = std::move(display_name);
  return user.id;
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

namespace {

// Returns a reference into the state, so the caller must hold the mutex for as long as it uses the
// result. The same goes for seeded_user.
Org& seeded_org(ConductorState& state, std::string_view org_id) {
  auto it = state.orgs.find(std::string(org_id));
  if (it == state.orgs.end()) throw std::invalid_argument("no organisation " + std::string(org_id));
  return it->second;
}

User& seeded_user(ConductorState& state, std::string_view email) {
  // Users are looked up by lower-case address, so a test may write the email in any case.
  auto it = state.users.find(lower(email));
  if (it == state.users.end()) throw std::invalid_argument("no user " + std::string(email));
  return it->second;
}

// A user must be a member of this very organisation, and a group must belong to it; existing
// elsewhere in the state is not enough.
Subject seeded_subject(Org& org, SubjectType type, std::string_view id) {
  if (type == SubjectType::User ? !org.member(id) : !org.user_group(id)) {
    throw std::invalid_argument("no subject " + std::string(id));
  }
  return Subject{type == SubjectType::User ? "user" : "user_group", std::string(id)};
}

}  // namespace

std::string TestConductor::add_org(std::string_view member_email, std::string_view name,
                                   std::vector<std::string> permissions) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  // Looked up before the organisation is created, so an unknown email throws without leaving an
  // organisation that has no members.
  User& user = seeded_user(state, member_email);
  Org& org = state.add_org(name);
  org.members.push_back({user.id, std::move(permissions)});
  // Replaces any earlier default, whereas add_member fills in only an empty one. A user given
  // organisation A and then B here has B as default, and joining C through add_member leaves it at
  // B.
  user.default_org_id = org.id;
  return org.id;
}

std::string TestConductor::add_device(std::string_view org_id, DeviceSeed device) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  auto& org = seeded_org(state, org_id);
  org.devices.push_back(Device{state.new_uuid(), std::move(device)});
  return org.devices.back().id;
}

std::string TestConductor::add_member(std::string_view org_id, std::string_view email,
                                      std::vector<std::string> permissions) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  User& user = seeded_user(state, email);
  // An existing member keeps the permissions already held; the ones passed in are then ignored,
  // and the user's id is returned all the same.
  if (!org.member(user.id)) org.members.push_back({user.id, std::move(permissions)});
  if (user.default_org_id.empty()) user.default_org_id = org.id;
  return user.id;
}

std::string TestConductor::add_role(std::string_view org_id, RoleSeed seed) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  Role role{state.new_uuid(), std::move(seed.name), std::move(seed.description), false, {}};
  for (const auto& name : seed.permissions) {
    // Seeds name permissions, while roles store their ids, so each name is translated through this
    // organisation's catalogue. The role is appended only after the loop, so an unknown name
    // leaves the organisation unchanged.
    auto p = std::find_if(org.catalogue.begin(), org.catalogue.end(), [&](const Permission& x) { return x.name == name; });
    if (p == org.catalogue.end()) throw std::invalid_argument("no permission " + name);
    role.permission_ids.push_back(p->id);
  }
  org.roles.push_back(std::move(role));
  return org.roles.back().id;
}

std::string TestConductor::role_id(std::string_view org_id, std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  Org& org = seeded_org(impl_->state, org_id);
  for (const auto& r : org.roles) {
    if (r.name == name) return r.id;
  }
  throw std::invalid_argument("no role " + std::string(name));
}

std::string TestConductor::assign_role(std::string_view org_id, std::string_view role_id, SubjectType type,
                                       std::string_view subject_id) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  if (!org.role(role_id)) throw std::invalid_argument("no role " + std::string(role_id));
  // seeded_subject runs while the argument is being built, so an unknown subject throws before
  // anything is appended.
  org.assignments.push_back(Assignment{state.new_uuid(), std::string(role_id), seeded_subject(org, type, subject_id)});
  return org.assignments.back().id;
}

std::string TestConductor::add_user_group(std::string_view org_id, UserGroupSeed seed) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  UserGroup group{state.new_uuid(), std::move(seed.name), std::move(seed.description), {}};
  for (const auto& email : seed.member_emails) {
    const User& user = seeded_user(state, email);
    // Membership comes first: add_member or add_org must have put the user in this organisation.
    // One bad email throws before the group is appended, so no partly filled group remains.
    if (!org.member(user.id)) throw std::invalid_argument("not a member: " + email);
    group.member_ids.push_back(user.id);
  }
  org.user_groups.push_back(std::move(group));
  return org.user_groups.back().id;
}

std::string TestConductor::add_policy(std::string_view org_id, std::string_view name, std::string_view fields_json) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  Policy policy{state.new_uuid(), Clock::now(), default_policy_fields()};
  policy.fields["name"] = std::string(name);
  const auto fields = parse_json(fields_json);
  if (!fields.is_object()) throw std::invalid_argument("policy fields are not a JSON object");
  // Lays the given fields over the defaults, so a test names only what differs. This runs after
  // the name is set, so an accepted "name" key in the JSON wins over the name argument. The policy
  // is appended once every field has passed, and a refused field therefore adds nothing.
  for (const auto& [key, value] : fields.items()) {
    if (auto refused = check_policy_field(key, value); !refused.empty()) throw std::invalid_argument(refused);
    policy.fields[key] = value;
  }
  org.policies.push_back(std::move(policy));
  return org.policies.back().id;
}

std::string TestConductor::add_deployment(std::string_view org_id, std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  org.deployments.push_back(Deployment{.id = state.new_uuid(),
                                       .name = std::string(name),
                                       .install_token = state.new_secret("kr-install-"),
                                       .bundle_share_slug = state.new_secret("")});
  return org.deployments.back().id;
}

std::string TestConductor::grant_device(std::string_view org_id, std::string_view device_id, SubjectType type,
                                        std::string_view subject_id) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  // The device must belong to the same organisation as the grant; together with seeded_subject
  // this keeps both ends of a grant inside one organisation.
  if (!org.device(device_id)) throw std::invalid_argument("no device " + std::string(device_id));
  org.grants.push_back(Grant{state.new_uuid(), std::string(device_id), seeded_subject(org, type, subject_id)});
  return org.grants.back().id;
}

std::string TestConductor::add_support_request(std::string_view org_id, std::string_view device_id,
                                               std::optional<std::string> message) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  Org& org = seeded_org(state, org_id);
  if (!org.device(device_id)) throw std::invalid_argument("no device " + std::string(device_id));
  org.support_requests.push_back(SupportRequest{state.new_uuid(), std::string(device_id), std::move(message)});
  return org.support_requests.back().id;
}

void TestConductor::record_sign_in(std::string_view email, std::string_view event, bool ok) {
  std::lock_guard lock(impl_->mutex);
  auto& state = impl_->state;
  User& user = seeded_user(state, email);
  // Passes the address as stored on the user, not as the test wrote it, so the record doesn't
  // depend on the case used in the call.
  state.record_auth(&user, user.email, event, ok);
}

// Returns a copy made under the lock, so a test can go through it while further requests are being
// recorded.
std::vector<RecordedRequest> TestConductor::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.recorded;
}

// Empties only the record of requests; seeded data, scripts and tokens stay.
void TestConductor::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.recorded.clear();
}

}  // namespace kestrova::test_conductor
