#pragma once
// A conductor for tests, serving HTTP (or HTTPS with a throw-away root) on
// 127.0.0.1 at an ephemeral port, on a thread of its own.
//
//   TestConductor conductor;                       // happy paths
//   conductor.add_user("ann@example.com", "pw");
//   conductor.script_once(Route::Login, {.status = 401, .body = R"({"error":"x"})"});
//   ... client against conductor.base_url() ...
//   conductor.requests();                          // what arrived, in order
//
// Routes, each below `path_prefix`: POST /auth/login, /auth/signup, /auth/logout and
// /api/v1/orgs/{org}/devices/{device}/session (the core's), the page's main road
// (GET /api/v1/me, /api/v1/orgs, /api/v1/orgs/{org}/me/permissions, the organisation's
// devices, device groups and recent sessions, /api/v1/relays/pick and POST
// /api/v1/relays/codes/exists), the user's own account (profile, password, e-mail
// address, one-time codes with their sign-in step, deleting it), arranging device groups,
// support requests, creating an organisation, and the organisation console: members, user
// groups, roles with their permissions and assignments, device grants, policies,
// deployments with their installer bundles, the audit log, and deleting the organisation.
// The console's records
// form one organisation: a role assigned through one route shows in every other and
// decides what its holders may do. A route answers its scripted answers first (one-shot
// ones, then a standing one; only the routes of `Route` take them) and otherwise its happy
// path against what the conductor keeps, as strictly as the real one: 401 without a live
// token, 404 for an unknown id, 403 without membership or the permission, 415 for a body
// that is not JSON and 400 for one that does not fit. Browsers' preflights and CORS
// headers are answered for the origins in `cors_origins` only.

#include "kestrova/test_conductor/http_exchange.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test_conductor {

enum class Route {
  Login,
  Signup,
  Logout,
  DeviceSession,
  Me,
  Orgs,
  MyPermissions,
  Devices,
  RecentSessions,
  DeviceGroups,
  Policies,
  RelayPick,
  CodesExist,
};

// What the happy path of the device-session route offers.
struct SessionOffer {
  std::string relay_addr = "127.0.0.1:4433";
  std::string relay_display_name = "Test Relay";
  std::string relay_region = "local";
  std::optional<std::string> tls_fingerprint{};
  std::string effective_policy_json = "null";
  // The ticket every session is given (a host waiting under it); a fresh one when unset.
  std::optional<std::string> ticket{};
};

// A device of an organisation, as the devices list shows it.
struct DeviceSeed {
  std::string display_name;
  std::string public_id;  // nine digits
  bool online = true;
  std::string platform = "linux";
  // What the host reports of its video encoder and its updater (JSON), "null" for nothing.
  std::string encoder_diag_json = "null";
  std::string updater_status_json = "null";
};

enum class SubjectType { User, UserGroup };

struct RoleSeed {
  std::string name;
  std::optional<std::string> description{};
  std::vector<std::string> permissions{};  // names, e.g. "roles.manage"
};

struct UserGroupSeed {
  std::string name;
  std::optional<std::string> description{};
  std::vector<std::string> member_emails{};  // members of the organisation
};

struct TestConductorOptions {
  bool tls = false;
  std::string path_prefix{};  // e.g. "/conductor"
  std::uint16_t port = 0;   // 0: ephemeral
  // Origins a browser may call from (e.g. "kestrova://localhost").
  std::vector<std::string> cors_origins{};
};

class TestConductor {
 public:
  explicit TestConductor(TestConductorOptions options = {});
  ~TestConductor();
  TestConductor(const TestConductor&) = delete;
  TestConductor& operator=(const TestConductor&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port><prefix>" (https with TLS).
  std::string base_url() const;
  // The root the server certificate chains to; empty without TLS.
  const std::string& root_certificate_pem() const;

  // Every later request to the route gets this answer, until clear_script.
  void script(Route route, Answer answer);
  // The next request to the route gets this answer (queued, before the standing one).
  void script_once(Route route, Answer answer);
  void clear_script(Route route);

  // Registers an account for the happy paths; returns its id. E-mail addresses are
  // kept in lower case, so sign-in answers with the stored form.
  std::string add_user(std::string_view email, std::string_view password,
                       std::optional<std::string> display_name = {});
  // A token the happy paths accept, as if the user had signed in.
  std::string issue_token(std::string_view email);
  bool token_valid(std::string_view token) const;
  void set_session_offer(SessionOffer offer);

  // An organisation with the user (added before) as a member holding `permissions` of its
  // own; it becomes the user's default organisation. It starts with the permission
  // catalogue and the built-in roles "Owner" (every permission) and "Member". Returns its id.
  std::string add_org(std::string_view member_email, std::string_view name,
                      std::vector<std::string> permissions = {"org.manage"});
  // A device of the organisation; returns its id.
  std::string add_device(std::string_view org_id, DeviceSeed device);

  // Console records. Each returns the new record's id (a member's: the user's id) and
  // throws std::invalid_argument for an unknown organisation, user, role or device.
  std::string add_member(std::string_view org_id, std::string_view email,
                         std::vector<std::string> permissions = {});
  std::string add_role(std::string_view org_id, RoleSeed role);
  // The id of the organisation's role of that name.
  std::string role_id(std::string_view org_id, std::string_view name) const;
  std::string assign_role(std::string_view org_id, std::string_view role_id, SubjectType type,
                          std::string_view subject_id);
  std::string add_user_group(std::string_view org_id, UserGroupSeed group);
  // A policy: the defaults, then `fields_json` (an object of editable fields) over them.
  std::string add_policy(std::string_view org_id, std::string_view name, std::string_view fields_json = "{}");
  // A deployment with an install token, so that its installer can be fetched.
  std::string add_deployment(std::string_view org_id, std::string_view name);
  std::string grant_device(std::string_view org_id, std::string_view device_id, SubjectType type,
                           std::string_view subject_id);
  // A pending support request from the person at the organisation's device, as its host
  // would file it; throws for an unknown organisation or device.
  std::string add_support_request(std::string_view org_id, std::string_view device_id,
                                  std::optional<std::string> message = {});
  // A sign-in event of an account in the audit log (as "login_ok" or "login_fail" would be
  // recorded by a sign-in at the route), stamped now; throws for an unknown account.
  void record_sign_in(std::string_view email, std::string_view event, bool ok);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test_conductor
