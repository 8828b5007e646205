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
// /api/v1/orgs/{org}/devices/{device}/session (the core's), and the page's main road:
// GET /api/v1/me, /api/v1/orgs, /api/v1/orgs/{org}/me/permissions,
// /api/v1/orgs/{org}/devices, /api/v1/orgs/{org}/sessions/recent, the devices page's
// /api/v1/orgs/{org}/device-groups and /api/v1/orgs/{org}/policies (always empty),
// /api/v1/relays/pick and POST /api/v1/relays/codes/exists. A route answers its scripted answers first
// (one-shot ones, then a standing one) and otherwise its happy path against the users,
// organisations, devices and tokens it keeps. Browsers' preflights and CORS headers are
// answered for the origins in `cors_origins` only.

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
  std::string add_user(std::string_view email, std::string_view password);
  // A token the happy paths accept, as if the user had signed in.
  std::string issue_token(std::string_view email);
  bool token_valid(std::string_view token) const;
  void set_session_offer(SessionOffer offer);

  // An organisation with the user (added before) as a member holding `permissions`;
  // it becomes the user's default organisation. Returns its id.
  std::string add_org(std::string_view member_email, std::string_view name,
                      std::vector<std::string> permissions = {"org.manage"});
  // A device of the organisation; returns its id.
  std::string add_device(std::string_view org_id, DeviceSeed device);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test_conductor
