// The organisation's devices: the list, their settings, updates, their sessions, and a
// session to one of them.

#include "conductor_state.hpp"
#include "policy_fields.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// These handlers list and edit an organisation's devices and start sessions to them. Starting a
// session answers with connection details taken from the shared offer in the state, and for a
// device of a known organisation it also appends to the recent sessions and the audit log. The
// per-device session list reads those recent sessions back, newest first. Editing works on a copy
// and stores it only once every field has passed.
Answer list_devices(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  const Org& org = *std::get<Caller>(caller).org;
  for (const auto& d : org.devices) out.push_back(device_view(org, d, s.offer));
  return json_answer(200, out);
}

// For checks that org_caller cannot express, such as accepting either of two permissions;
// org_caller takes a single one.
bool held(const Caller& caller, std::string_view key) {
  const auto keys = caller.org->effective_permissions(caller.user->id);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A new name alone may come from a holder of "devices.rename"; the policy and the update
// mode need "devices.manage".
Answer update_device(ConductorState& s, const RouteContext& c) {
  // No permission is passed here, because which one is needed depends on the fields in the body,
  // read further down.
  auto found = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  const Caller caller = std::get<Caller>(found);
  Device* device = caller.org->device(c.param("device"));
  auto parsed = object_body(c.request, {"display_name", "policy_id", "update_mode_override"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // Decided by which keys are present, not by their values: "policy_id": null still counts as a
  // policy change, and an empty body counts as a rename.
  const bool rename_only = !body.contains("policy_id") && !body.contains("update_mode_override");
  // "devices.manage" covers every edit. A caller holding just "devices.rename" may send
  // {"display_name": "Desk"}, but adding "update_mode_override": null gets 403 for the missing
  // "devices.manage".
  if (!held(caller, "devices.manage") && !(rename_only && held(caller, "devices.rename"))) {
    return error_answer(403, rename_only ? "missing permission devices.rename" : "missing permission devices.manage");
  }
  // Answered after the permission check although the lookup came earlier, so a caller without the
  // permission gets 403 whether or not the device exists.
  if (!device) return error_answer(404, "device not found");
  // Edits go to a copy, so a bad later field does not leave a new name stored without the rest.
  Device edited = *device;
  if (body.contains("display_name")) {
    const auto& v = body["display_name"];
    if (!v.is_string() || trim(v.get<std::string>()).empty()) return error_answer(400, "invalid field display_name");
    edited.seed.display_name = trim(v.get<std::string>());
  }
  if (body.contains("policy_id")) {
    const auto& v = body["policy_id"];
    if (!v.is_null() && !v.is_string()) return error_answer(400, "invalid field policy_id");
    if (v.is_string() && !caller.org->policy(v.get<std::string>())) return error_answer(404, "policy not found");
    // Null removes the device's own policy, after which device_session falls back to the policy in
    // the offer.
    edited.policy_id = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
  }
  if (body.contains("update_mode_override")) {
    const auto& v = body["update_mode_override"];
    // Null is accepted here and clears the override. Other non-strings equal none of the three
    // words and are refused, so v is a string or null below.
    if (!v.is_null() && !(v == "auto" || v == "manual" || v == "disabled")) {
      return error_answer(400, "invalid field update_mode_override");
    }
    edited.update_mode_override = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
  }
  *device = edited;
  return json_answer(200, device_view(*caller.org, *device, s.offer));
}

// The demo's hosts are always at the newest version.
Answer update_now(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "devices.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  if (!std::get<Caller>(caller).org->device(c.param("device"))) return error_answer(404, "device not found");
  // Reached only by a caller with the permission and for a known device; nothing in the state
  // changes.
  return error_answer(409, "no update available");
}

Answer device_sessions(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  const Org& org = *std::get<Caller>(caller).org;
  if (!std::get<Caller>(caller).org->device(c.param("device"))) return error_answer(404, "device not found");
  // Without a limit in the query, 50 rows are the most returned; a limit that cannot be read is
  // 400.
  auto limit = limit_param(c.request.target, 50);
  if (!limit) return error_answer(400, "invalid limit");
  ojson out = ojson::array();
  // device_session appends at the end, so walking backwards gives the newest first. The limit
  // counts matching rows, not rows looked at: with sessions A1, B1, A2, A3 stored and a limit of
  // 2, device A gets A3 and A2.
  for (auto it = s.recent_sessions.rbegin(); it != s.recent_sessions.rend() && out.size() < *limit; ++it) {
    // The list is shared by all organisations, so both ids must match.
    if ((*it)["org_id"] == org.id && (*it)["device_id"] == c.param("device")) out.push_back(*it);
  }
  return json_answer(200, out);
}

Answer device_session(ConductorState& s, const RouteContext& c) {
  // Only the bearer is checked at first, not org_caller, because an organisation the state does
  // not know must still get an answer.
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  // A known organisation holds to its members and devices; any other id is answered
  // as before, for tests that never seed one.
  const Device* device = nullptr;
  // Stays null for an unknown organisation. Whenever `device` is set, `org` is set too, and the
  // code below relies on that pairing.
  Org* org = nullptr;
  const auto& org_id = c.param("org");
  if (s.orgs.contains(org_id)) {
    auto member = s.member_org(org_id, *email);
    if (auto* refused = std::get_if<Answer>(&member)) return *refused;
    org = std::get<Org*>(member);
    device = org->device(c.param("device"));
    if (!device) return error_answer(404, "device not found");
    if (!device->seed.online) return error_answer(409, "device offline");
  }
  const auto& offer = s.offer;
  // Made once and used twice, so the session in the answer can be found again in the device's
  // session list.
  const auto session_id = s.new_uuid();
  // A device's own policy governs its sessions.
  const Policy* policy = device && device->policy_id ? org->policy(*device->policy_id) : nullptr;
  // A ticket set in the offer is repeated for every session; otherwise each gets its own number,
  // so a counter at 4 gives "kr-test-ticket-5". The policy sent is the offer's when there is no
  // known device, the device has no policy, or its policy id no longer finds one.
  ojson out{{"status", "ready"},
            {"relay_addr", offer.relay_addr},
            {"ticket", offer.ticket ? *offer.ticket : fmt::format("kr-test-ticket-{}", ++s.counter)},
            {"session_id", session_id},
            {"expires_at", rfc3339_in(std::chrono::minutes(5))},
            {"relay",
             {{"display_name", offer.relay_display_name},
              {"region", offer.relay_region},
              {"tls_fingerprint", optional_text(offer.tls_fingerprint)}}},
            {"effective_policy",
             policy ? viewer_policy_snapshot(policy->fields) : parse_json(offer.effective_policy_json)}};
  if (device) {
    // The session is recorded as already over, with ended_at set to the present, no bytes and no
    // duration. The names are copied, so a later rename does not alter old rows. device_sessions
    // filters on org_id and device_id, so those keys must stay.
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
    // at() throws for an email without a user, so this must stay inside the branch where
    // member_org has accepted the caller.
    const User& viewer = s.users.at(*email);
    s.audit.push_back(AuditEntry{.recorded_at = Clock::now(),
                                 .kind = "session_started",
                                 .user_id = viewer.id,
                                 .user_email = viewer.email,
                                 .org_id = org->id,
                                 .organization_name = org->name,
                                 .device_display_name = device->seed.display_name,
                                 .device_public_id = device->seed.public_id});
  }
  return json_answer(200, out);
}

}  // namespace

// The {org} and {device} placeholders are the names the handlers read through c.param, so both
// sides must agree.
void add_device_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/devices", list_devices, Route::Devices});
  t.push_back({"PATCH", "/api/v1/orgs/{org}/devices/{device}", update_device});
  t.push_back({"POST", "/api/v1/orgs/{org}/devices/{device}/update-now", update_now});
  t.push_back({"GET", "/api/v1/orgs/{org}/devices/{device}/sessions", device_sessions});
  t.push_back({"POST", "/api/v1/orgs/{org}/devices/{device}/session", device_session, Route::DeviceSession});
}

}  // namespace kestrova::test_conductor
