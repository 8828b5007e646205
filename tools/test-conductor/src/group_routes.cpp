// An organisation's user groups: their details, their members and the roles they hold.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// The one JSON shape for a group, used by the list, create and update answers. An unset
// description still gets its key, and the group's members and roles are left out because they have
// routes of their own.
ojson group_view(const UserGroup& g) {
  return ojson{{"id", g.id}, {"name", g.name}, {"description", optional_text(g.description)}};
}

// No permission key is passed to org_caller here, so reading the groups asks for less than
// changing them, which needs "groups.manage".
Answer list_groups(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& g : std::get<Caller>(caller).org->user_groups) out.push_back(group_view(g));
  return json_answer(200, out);
}

// Name (required unless `partial`) and description of a group body, applied to `group`.
std::optional<Answer> apply_details(const ojson& body, UserGroup& group, bool partial) {
  // Creating passes partial as false, so a missing name enters this branch and is refused. An
  // update without a name skips it and keeps the old one. A name sent as null is refused in both
  // cases.
  if (body.contains("name") || !partial) {
    if (!body.contains("name") || !body["name"].is_string()) return error_answer(400, "invalid field name");
    auto name = trim(body["name"].get<std::string>());
    if (name.empty()) return error_answer(400, "invalid field name");
    // The name is stored before the description is checked, so a refusal below can leave `group`
    // half changed. Callers therefore pass a group that is not yet in the organisation's list.
    group.name = name;
  }
  if (body.contains("description")) {
    const auto& d = body["description"];
    if (!d.is_null() && !d.is_string()) return error_answer(400, "invalid field description");
    // Null and blank text both end as no description, which is how a client clears it. Leaving the
    // key out keeps the present value.
    auto text = d.is_string() ? trim(d.get<std::string>()) : std::string();
    group.description = text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  return std::nullopt;
}

Answer create_group(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "groups.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto body = object_body(c.request, {"name", "description"});
  if (auto* refused = std::get_if<Answer>(&body)) return *refused;
  // The empty name is only a placeholder that apply_details must replace. The new group starts
  // without members.
  UserGroup group{s.new_uuid(), "", std::nullopt, {}};
  if (auto refused = apply_details(std::get<ojson>(body), group, false)) return *refused;
  auto& groups = std::get<Caller>(caller).org->user_groups;
  groups.push_back(std::move(group));
  // The group was moved into the list, so the answer is built from the stored element and not from
  // the emptied local.
  return json_answer(201, group_view(groups.back()));
}

// The group the path names, with the caller's organisation, or the answer refusing it.
std::variant<Named<UserGroup>, Answer> named_group(ConductorState& s, const RouteContext& c, std::string_view permission = {}) {
  // The third argument picks the lookup and "group" must match the {group} placeholder of the
  // routes below. An id the organisation does not have gives 404 "user group not found".
  return named_record(s, c, &Org::user_group, "group", "user group", permission);
}

Answer update_group(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c, "groups.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto body = object_body(c.request, {"name", "description"});
  if (auto* refused = std::get_if<Answer>(&body)) return *refused;
  // The edit is made on a copy and written back only once the whole body has passed. With {"name":
  // "Ops", "description": 5} the copy is already renamed when the 400 comes, but the stored group
  // keeps its old name.
  UserGroup edited = *std::get<Named<UserGroup>>(named).record;
  if (auto refused = apply_details(std::get<ojson>(body), edited, true)) return *refused;
  *std::get<Named<UserGroup>>(named).record = edited;
  return json_answer(200, group_view(edited));
}

// The group's roles and device grants go with it.
Answer delete_group(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c, "groups.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, group] = std::get<Named<UserGroup>>(named);
  // Assignments and grants refer to a group by this type and id pair, so both are cleared by
  // comparing subjects. A user's own assignments have the type "user" and stay.
  const Subject as_group{"user_group", group->id};
  std::erase_if(org->assignments, [&](const Assignment& a) { return a.subject == as_group; });
  std::erase_if(org->grants, [&](const Grant& g) { return g.subject == as_group; });
  // Copied because erase_if moves elements within the very vector `group` points into, so reading
  // group->id during the erase could give another group's id. The pointer must not be used
  // afterwards.
  const auto id = group->id;
  std::erase_if(org->user_groups, [&](const UserGroup& g) { return g.id == id; });
  return no_content();
}

Answer list_group_members(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  ojson out = ojson::array();
  for (const auto& id : std::get<Named<UserGroup>>(named).record->member_ids) {
    // An id that no longer belongs to an account is passed over, so the list can be shorter than
    // member_ids.
    if (const User* u = s.user_by_id(id)) out.push_back(member_view(s, *u));
  }
  return json_answer(200, out);
}

Answer add_group_member(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c, "groups.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, {"id"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("id") || !body["id"].is_string()) return error_answer(400, "invalid field id");
  const auto user_id = body["id"].get<std::string>();
  auto [org, group] = std::get<Named<UserGroup>>(named);
  const User* user = s.user_by_id(user_id);
  // An unknown account and an account outside this organisation get the same 404, so a group only
  // takes in people who are already members of the organisation.
  if (!user || !org->member(user_id)) return error_answer(404, "member not found");
  auto& ids = group->member_ids;
  // Keeps each id at most once in the list, which lets remove_group_member stop at the first
  // match.
  if (std::find(ids.begin(), ids.end(), user_id) != ids.end()) return error_answer(409, "already in the group");
  ids.push_back(user_id);
  return json_answer(201, member_view(s, *user));
}

Answer remove_group_member(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c, "groups.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto& ids = std::get<Named<UserGroup>>(named).record->member_ids;
  // Only the group's own list is searched, so an id whose account is gone can still be taken out.
  // The user stays a member of the organisation.
  auto it = std::find(ids.begin(), ids.end(), c.param("user"));
  if (it == ids.end()) return error_answer(404, "member not found in the group");
  ids.erase(it);
  return no_content();
}

Answer list_group_roles(ConductorState& s, const RouteContext& c) {
  auto named = named_group(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, group] = std::get<Named<UserGroup>>(named);
  ojson out = ojson::array();
  for (const auto& a : org->assignments) {
    // Here "id" is the assignment's own id and "role_id" the role it gives, so two assignments of
    // one role make two rows.
    if (a.subject == Subject{"user_group", group->id}) out.push_back(ojson{{"id", a.id}, {"role_id", a.role_id}});
  }
  return json_answer(200, out);
}

}  // namespace

// The names in braces are the ones the handlers read through c.param, so a placeholder and its
// lookups must be renamed together.
void add_group_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/user-groups", list_groups});
  t.push_back({"POST", "/api/v1/orgs/{org}/user-groups", create_group});
  t.push_back({"PATCH", "/api/v1/orgs/{org}/user-groups/{group}", update_group});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/user-groups/{group}", delete_group});
  t.push_back({"GET", "/api/v1/orgs/{org}/user-groups/{group}/members", list_group_members});
  t.push_back({"POST", "/api/v1/orgs/{org}/user-groups/{group}/members", add_group_member});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/user-groups/{group}/members/{user}", remove_group_member});
  t.push_back({"GET", "/api/v1/orgs/{org}/user-groups/{group}/role-assignments", list_group_roles});
}

}  // namespace kestrova::test_conductor
