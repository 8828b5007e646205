// An organisation's permission catalogue and roles: each role's permission set and the
// users and user groups it is assigned to.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// The permission set is left out; list_role_permissions answers with it separately.
ojson role_view(const Role& r) {
  return ojson{{"id", r.id}, {"name", r.name}, {"description", optional_text(r.description)}, {"is_system", r.is_system}};
}

Answer list_catalogue(ConductorState& s, const RouteContext& c) {
  // No permission is named, unlike in the handlers that change roles, which ask for
  // "roles.manage".
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& p : std::get<Caller>(caller).org->catalogue) {
    out.push_back(ojson{{"id", p.id}, {"name", p.name}, {"category", p.category}, {"description", p.description}});
  }
  return json_answer(200, out);
}

Answer list_roles(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& r : std::get<Caller>(caller).org->roles) out.push_back(role_view(r));
  return json_answer(200, out);
}

Answer create_role(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "roles.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"name", "description"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // The tests run left to right, so the text is only read once it is known to be a string. A name
  // of spaces alone is refused.
  if (!body.contains("name") || !body["name"].is_string() || trim(body["name"].get<std::string>()).empty()) {
    return error_answer(400, "invalid field name");
  }
  // Stays empty for an absent, null or blank description, so all three give a role without one.
  std::optional<std::string> description;
  if (body.contains("description") && !body["description"].is_null()) {
    if (!body["description"].is_string()) return error_answer(400, "invalid field description");
    if (auto text = trim(body["description"].get<std::string>()); !text.empty()) description = text;
  }
  auto& roles = std::get<Caller>(caller).org->roles;
  // The false marks the role as not built in, which is what lets delete_role remove it later. It
  // starts with no permissions; set_role_permissions fills them in.
  roles.push_back(Role{s.new_uuid(), trim(body["name"].get<std::string>()), description, false, {}});
  return json_answer(201, role_view(roles.back()));
}

// The reading handlers leave the permission empty, and those that change something pass
// "roles.manage".
std::variant<Named<Role>, Answer> named_role(ConductorState& s, const RouteContext& c, std::string_view permission = {}) {
  return named_record(s, c, &Org::role, "role", "role", permission);
}

// Built-in roles stay; a deleted role's assignments go with it.
Answer delete_role(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c, "roles.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, role] = std::get<Named<Role>>(named);
  // Has to come before the erasing below, so that a refusal leaves the role's assignments in
  // place.
  if (role->is_system) return error_answer(409, "cannot delete a system role");
  // A copy, because role points into the list erased from below, and both filters compare against
  // the id.
  const auto id = role->id;
  std::erase_if(org->assignments, [&](const Assignment& a) { return a.role_id == id; });
  std::erase_if(org->roles, [&](const Role& r) { return r.id == id; });
  return no_content();
}

Answer list_role_permissions(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  // The ids go out in the order they are stored, which is the order set_role_permissions was
  // given.
  return json_answer(200, std::get<Named<Role>>(named).record->permission_ids);
}

// Replaces the set, in the order given; every id must be the catalogue's, once.
Answer set_role_permissions(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c, "roles.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, {"permission_ids"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("permission_ids") || !body["permission_ids"].is_array()) {
    return error_answer(400, "invalid field permission_ids");
  }
  auto [org, role] = std::get<Named<Role>>(named);
  // Collected apart from the role, so a refusal keeps the old set. With a catalogue of a and b,
  // the list [a, x] stops at x and the role is unchanged.
  std::vector<std::string> ids;
  for (const auto& id : body["permission_ids"]) {
    if (!id.is_string()) return error_answer(400, "invalid field permission_ids");
    const auto text = id.get<std::string>();
    if (std::none_of(org->catalogue.begin(), org->catalogue.end(), [&](const Permission& p) { return p.id == text; })) {
      return error_answer(400, "unknown permission " + text);
    }
    // [b, a] is accepted and stays in that order, while [a, b, a] is refused at its third entry.
    if (std::find(ids.begin(), ids.end(), text) != ids.end()) return error_answer(400, "repeated permission " + text);
    ids.push_back(text);
  }
  // An empty array passes the loop without a test, so it takes every permission from the role.
  role->permission_ids = std::move(ids);
  return no_content();
}

Answer list_assignments(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, role] = std::get<Named<Role>>(named);
  ojson out = ojson::array();
  for (const auto& a : org->assignments) {
    // The organisation keeps the assignments of all its roles in one list, so those of other roles
    // are filtered out here.
    if (a.role_id == role->id) out.push_back(subject_record_view(a.id, a.subject));
  }
  return json_answer(200, out);
}

Answer create_assignment(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c, "roles.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, role] = std::get<Named<Role>>(named);
  // The subject is looked up in this organisation, so a user who is not a member of it gets 404.
  auto read = subject_body(*org, c.request);
  if (auto* refused = std::get_if<Answer>(&read)) return *refused;
  const auto& subject = std::get<Subject>(read);
  for (const auto& a : org->assignments) {
    // Compares the subject itself, not who it covers: a user who already holds the role through a
    // group can still be given it directly.
    if (a.role_id == role->id && a.subject == subject) return error_answer(409, "the role is already assigned");
  }
  org->assignments.push_back(Assignment{s.new_uuid(), role->id, subject});
  // The id was made inside the push, so it is read back from the stored entry.
  return json_answer(201, subject_record_view(org->assignments.back().id, subject));
}

Answer revoke_assignment(ConductorState& s, const RouteContext& c) {
  auto named = named_role(s, c, "roles.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, role] = std::get<Named<Role>>(named);
  const auto& id = c.param("assignment");
  const auto& role_id = role->id;  // clang 14 cannot capture a structured binding
  // Both ids must match. An assignment of role A named under role B's path is not removed, and the
  // count of 0 becomes the 404 below.
  const auto gone = std::erase_if(org->assignments, [&](const Assignment& a) {
    return a.id == id && a.role_id == role_id;
  });
  if (gone == 0) return error_answer(404, "assignment not found");
  return no_content();
}

}  // namespace

// The names in braces are the keys the handlers pass to c.param, so renaming {assignment} here
// means changing revoke_assignment too.
void add_role_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/permissions", list_catalogue});
  t.push_back({"GET", "/api/v1/orgs/{org}/roles", list_roles});
  t.push_back({"POST", "/api/v1/orgs/{org}/roles", create_role});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/roles/{role}", delete_role});
  t.push_back({"GET", "/api/v1/orgs/{org}/roles/{role}/permissions", list_role_permissions});
  t.push_back({"POST", "/api/v1/orgs/{org}/roles/{role}/permissions", set_role_permissions});
  t.push_back({"GET", "/api/v1/orgs/{org}/roles/{role}/assignments", list_assignments});
  t.push_back({"POST", "/api/v1/orgs/{org}/roles/{role}/assignments", create_assignment});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/roles/{role}/assignments/{assignment}", revoke_assignment});
}

}  // namespace kestrova::test_conductor
