// The organisation's devices, and a session to one of them.

#include "conductor_state.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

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

Answer list_devices(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  auto org = s.member_org(c.param("org"), *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  ojson out = ojson::array();
  for (const auto& d : std::get<Org*>(org)->devices) out.push_back(device_view(d));
  return json_answer(200, out);
}

// The devices page asks for both; organisations here have no groups or policies.
Answer empty_org_list(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  auto org = s.member_org(c.param("org"), *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  return {200, "[]"};
}

Answer device_session(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  // A known organisation holds to its members and devices; any other id is answered
  // as before, for tests that never seed one.
  const Device* device = nullptr;
  const auto& org_id = c.param("org");
  if (s.orgs.contains(org_id)) {
    auto org = s.member_org(org_id, *email);
    if (auto* refused = std::get_if<Answer>(&org)) return *refused;
    const auto& devices = std::get<Org*>(org)->devices;
    auto d = std::find_if(devices.begin(), devices.end(), [&](const Device& x) { return x.id == c.param("device"); });
    if (d == devices.end()) return error_answer(404, "device not found");
    if (!d->seed.online) return error_answer(409, "device offline");
    device = &*d;
  }
  const auto& offer = s.offer;
  const auto session_id = s.new_uuid();
  ojson out{{"status", "ready"},
            {"relay_addr", offer.relay_addr},
            {"ticket", offer.ticket ? *offer.ticket : fmt::format("kr-test-ticket-{}", ++s.counter)},
            {"session_id", session_id},
            {"expires_at", rfc3339_in(std::chrono::minutes(5))},
            {"relay",
             {{"display_name", offer.relay_display_name},
              {"region", offer.relay_region},
              {"tls_fingerprint", offer.tls_fingerprint ? ojson(*offer.tls_fingerprint) : ojson(nullptr)}}},
            {"effective_policy", parse_json(offer.effective_policy_json)}};
  if (device) {
    s.recent_sessions.push_back(ojson{{"session_id", session_id},
                                      {"org_id", org_id},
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
  return json_answer(200, out);
}

}  // namespace

void add_device_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/devices", list_devices, Route::Devices});
  t.push_back({"GET", "/api/v1/orgs/{org}/device-groups", empty_org_list, Route::DeviceGroups});
  t.push_back({"GET", "/api/v1/orgs/{org}/policies", empty_org_list, Route::Policies});
  t.push_back({"POST", "/api/v1/orgs/{org}/devices/{device}/session", device_session, Route::DeviceSession});
}

}  // namespace kestrova::test_conductor
