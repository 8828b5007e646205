// An organisation's device groups: the list in its order, new groups, which devices each
// holds and in what order.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// These handlers keep an organisation's device groups and the device ids in each, where the
// position in the stored vector is the order shown. Adding appends at the end, and removing keeps
// the order of the rest. Both reorder handlers share one check, which accepts a new order only if
// it holds exactly the current ids, so reordering can neither add nor drop anything. Changes need
// the "groups.manage" permission, while listing needs only a caller the organisation accepts.
Answer list_device_groups(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& g : std::get<Caller>(caller).org->device_groups) out.push_back(device_group_view(g));
  return json_answer(200, out);
}

Answer create_device_group(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "groups.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"name"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("name") || !body["name"].is_string() || trim(body["name"].get<std::string>()).empty()) {
    return error_answer(400, "invalid field name");
  }
  auto& groups = std::get<Caller>(caller).org->device_groups;
  // A new group starts without devices and goes last in the organisation's order until
  // reorder_groups moves it.
  groups.push_back(DeviceGroup{s.new_uuid(), trim(body["name"].get<std::string>()), {}});
  return json_answer(201, device_group_view(groups.back()));
}

// The permission is fixed here, so every handler that goes through this function requires
// "groups.manage".
std::variant<Named<DeviceGroup>, Answer> named_device_group(ConductorState& s, const RouteContext& c) {
  return named_record(s, c, &Org::device_group, "group", "device group", "groups.manage");
}

Answer add_device(ConductorState& s, const RouteContext& c) {
  auto named = named_device_group(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, {"id"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("id") || !body["id"].is_string()) return error_answer(400, "invalid field id");
  const auto device_id = body["id"].get<std::string>();
  auto [org, group] = std::get<Named<DeviceGroup>>(named);
  // Checked against the organisation first, so an unknown device is 404 and only a known one can
  // get the 409 below.
  if (!org->device(device_id)) return error_answer(404, "device not found");
  auto& ids = group->device_ids;
  // Keeps the ids in a group distinct, which reorder_devices relies on when it asks for each once.
  // Only this group is searched, so a device may belong to several groups.
  if (std::find(ids.begin(), ids.end(), device_id) != ids.end()) return error_answer(409, "already in the group");
  ids.push_back(device_id);
  return no_content();
}

Answer remove_device(ConductorState& s, const RouteContext& c) {
  auto named = named_device_group(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto& ids = std::get<Named<DeviceGroup>>(named).record->device_ids;
  // Only the group's own list is searched, so an id can be taken out even if the organisation no
  // longer has that device.
  auto it = std::find(ids.begin(), ids.end(), c.param("device"));
  if (it == ids.end()) return error_answer(404, "device not found in the group");
  ids.erase(it);
  return no_content();
}

// The body's `key`: the ids of `current`, each once, in a new order; nullopt otherwise.
std::optional<std::vector<std::string>> reordering(const ojson& body, const char* key,
                                                   const std::vector<std::string>& current) {
  // An empty result means the body is unusable, and the caller turns it into a 400. An empty array
  // is a valid order for an empty list.
  if (!body.contains(key) || !body[key].is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& v : body[key]) {
    if (!v.is_string()) return std::nullopt;
    ids.push_back(v.get<std::string>());
  }
  // The sizes are compared first because this form of std::is_permutation takes no end for the
  // second range and expects it to be as long as the first. With current ids a, b, c, the order c,
  // a, b passes, while a, a, b and a, b both fail.
  if (ids.size() != current.size() || !std::is_permutation(ids.begin(), ids.end(), current.begin())) return std::nullopt;
  return ids;
}

Answer reorder_devices(ConductorState& s, const RouteContext& c) {
  auto named = named_device_group(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, {"ordered_device_ids"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  DeviceGroup& group = *std::get<Named<DeviceGroup>>(named).record;
  auto ids = reordering(std::get<ojson>(parsed), "ordered_device_ids", group.device_ids);
  if (!ids) return error_answer(400, "ordered_device_ids must list the group's devices, each once");
  // The whole list is replaced at once, after the check, so a refused order leaves the group as it
  // was.
  group.device_ids = std::move(*ids);
  return no_content();
}

Answer reorder_groups(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "groups.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"ordered_group_ids"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  auto& groups = std::get<Caller>(caller).org->device_groups;
  // Groups are records rather than plain ids, so their ids are gathered here for the same check
  // the devices use.
  std::vector<std::string> current;
  for (const auto& g : groups) current.push_back(g.id);
  auto ids = reordering(std::get<ojson>(parsed), "ordered_group_ids", current);
  if (!ids) return error_answer(400, "ordered_group_ids must list the organization's device groups, each once");
  std::vector<DeviceGroup> ordered;
  for (const auto& id : *ids) {
    // find_if cannot miss, because reordering has matched every id against these groups. Each
    // group is moved out with its devices, leaving an emptied shell in the old vector, so nothing
    // may return early between here and the assignment below.
    ordered.push_back(std::move(*std::find_if(groups.begin(), groups.end(), [&](const DeviceGroup& g) { return g.id == id; })));
  }
  groups = std::move(ordered);
  return no_content();
}

}  // namespace

void add_device_group_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/device-groups", list_device_groups, Route::DeviceGroups});
  t.push_back({"POST", "/api/v1/orgs/{org}/device-groups", create_device_group});
  // This path has no {group} and orders the groups themselves; the last route, with {group},
  // orders the devices within one.
  t.push_back({"PUT", "/api/v1/orgs/{org}/device-groups/order", reorder_groups});
  t.push_back({"POST", "/api/v1/orgs/{org}/device-groups/{group}/members", add_device});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/device-groups/{group}/members/{device}", remove_device});
  t.push_back({"PUT", "/api/v1/orgs/{org}/device-groups/{group}/order", reorder_devices});
}

}  // namespace kestrova::test_conductor
