// Access to devices granted to users and user groups, seen from the device, the member
// and the group.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// These handlers manage grants, each of which ties one device to a subject that is either a user
// or a user group. All grants of an organisation sit in one list, and each view is a filter over
// it: by device, by member or by user group. Adding and removing go through the device and need
// "devices.manage". The member view also follows group membership, looked up at the time of the
// request, so joining or leaving a group changes the result without touching any grant.
const char* device_status(const Device& d) { return d.seed.online ? "online" : "offline"; }

// Listing grants leaves the permission empty, while adding and removing pass "devices.manage".
std::variant<Named<Device>, Answer> named_device(ConductorState& s, const RouteContext& c, std::string_view permission = {}) {
  return named_record(s, c, &Org::device, "device", "device", permission);
}

Answer list_grants(ConductorState& s, const RouteContext& c) {
  auto named = named_device(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, device] = std::get<Named<Device>>(named);
  ojson out = ojson::array();
  for (const auto& g : org->grants) {
    if (g.device_id == device->id) out.push_back(subject_record_view(g.id, g.subject));
  }
  return json_answer(200, out);
}

Answer add_grant(ConductorState& s, const RouteContext& c) {
  auto named = named_device(s, c, "devices.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, device] = std::get<Named<Device>>(named);
  auto read = subject_body(*org, c.request);
  if (auto* refused = std::get_if<Answer>(&read)) return *refused;
  const auto& subject = std::get<Subject>(read);
  for (const auto& g : org->grants) {
    // The whole subject is compared, so a user may hold a direct grant and also be reached through
    // a group's grant on the same device; only an exact repeat is 409.
    if (g.device_id == device->id && g.subject == subject) return error_answer(409, "access already granted");
  }
  org->grants.push_back(Grant{s.new_uuid(), device->id, subject});
  return json_answer(201, subject_record_view(org->grants.back().id, subject));
}

Answer remove_grant(ConductorState& s, const RouteContext& c) {
  auto named = named_device(s, c, "devices.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, device] = std::get<Named<Device>>(named);
  const auto& id = c.param("grant");
  const auto& device_id = device->id;  // clang 14 cannot capture a structured binding
  // Both ids must match, so a grant that exists on another device is 404 here and stays in place.
  const auto gone =
      std::erase_if(org->grants, [&](const Grant& g) { return g.id == id && g.device_id == device_id; });
  if (gone == 0) return error_answer(404, "grant not found");
  return no_content();
}

// One row per grant that reaches the member: its own, then those of its groups.
Answer member_devices(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  const auto& user_id = c.param("user");
  if (!org.member(user_id)) return error_answer(404, "member not found");
  ojson out = ojson::array();
  for (const auto& g : org.grants) {
    const Device* d = org.device(g.device_id);
    // A grant whose device is no longer found is passed over, since there is nothing to show for
    // it.
    if (!d) continue;
    // Stays empty for a direct grant and becomes null in the answer; for a group's grant it holds
    // the group's name.
    std::optional<std::string> via;
    if (g.subject.type == "user_group") {
      const UserGroup* group = org.user_group(g.subject.id);
      // Skips a group that is gone as well as one the member is not in.
      if (!group || std::find(group->member_ids.begin(), group->member_ids.end(), user_id) == group->member_ids.end()) {
        continue;
      }
      via = group->name;
    } else if (g.subject.id != user_id) {
      continue;
    }
    // Rows are not merged by device: a member with a direct grant and two groups granted the same
    // device gets three rows, told apart by grant_id and via_group_name. They follow the order in
    // which the grants are stored.
    out.push_back(ojson{{"device_id", d->id},
                        {"display_name", d->seed.display_name},
                        {"platform", d->seed.platform},
                        {"status", device_status(*d)},
                        {"subject_type", g.subject.type},
                        {"grant_id", g.id},
                        {"via_group_name", optional_text(via)}});
  }
  return json_answer(200, out);
}

Answer group_devices(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  const auto& group_id = c.param("group");
  if (!org.user_group(group_id)) return error_answer(404, "user group not found");
  ojson out = ojson::array();
  for (const auto& g : org.grants) {
    const Device* d = org.device(g.device_id);
    // Type and id are compared together, so a user's grant is not mistaken for the group's.
    if (!d || g.subject != Subject{"user_group", group_id}) continue;
    out.push_back(ojson{
        {"device_id", d->id}, {"display_name", d->seed.display_name}, {"platform", d->seed.platform}, {"grant_id", g.id}});
  }
  return json_answer(200, out);
}

}  // namespace

// The first three routes start from a device, the last two from a member or a user group and only
// read.
void add_grant_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/devices/{device}/grants", list_grants});
  t.push_back({"POST", "/api/v1/orgs/{org}/devices/{device}/grants", add_grant});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/devices/{device}/grants/{grant}", remove_grant});
  t.push_back({"GET", "/api/v1/orgs/{org}/members/{user}/devices", member_devices});
  t.push_back({"GET", "/api/v1/orgs/{org}/user-groups/{group}/devices", group_devices});
}

}  // namespace kestrova::test_conductor
