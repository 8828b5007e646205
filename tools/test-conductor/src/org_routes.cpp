// The signed-in user's organisations and permission keys, creating and deleting an
// organisation.

#include "conductor_state.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// Shared by the list and the create answer, so both show an organisation alike.
ojson org_view(const Org& org) {
  // The double keeps no logo.
  return ojson{{"id", org.id}, {"name", org.name}, {"logo_url", nullptr}, {"created_at", rfc3339(org.created_at)}};
}

Answer list_orgs(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  // Relies on the e-mail of a valid token still having an account, as at() throws otherwise.
  const auto& user = s.users.at(*email);
  ojson out = ojson::array();
  for (auto& [id, org] : s.orgs) {
    // Only memberships count here, whatever roles the user holds; a user in no organisation gets
    // an empty array.
    if (org.member(user.id)) out.push_back(org_view(org));
  }
  return json_answer(200, out);
}

// Open to holders of "org.create" in any organisation; the creator becomes its Owner.
Answer create_org(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  User& user = *std::get<User*>(found);
  // Reads the same flag that user_view computes for clients, so what a client is shown and what is
  // enforced agree. It comes before the body is parsed, so a caller without the right gets 403
  // even for a bad body.
  if (!user_view(s, user)["can_create_org"].get<bool>()) return error_answer(403, "missing permission org.create");
  auto parsed = object_body(c.request, {"name"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("name") || !body["name"].is_string() || trim(body["name"].get<std::string>()).empty()) {
    return error_answer(400, "invalid field name");
  }
  Org& org = s.add_org(trim(body["name"].get<std::string>()));
  org.members.push_back({user.id, {}});
  // Relies on add_org giving a new organisation a role with exactly this name.
  auto owner = std::find_if(org.roles.begin(), org.roles.end(), [](const Role& r) { return r.name == "Owner"; });
  // Membership alone carries no role, so without this assignment the creator would not be an
  // Owner.
  org.assignments.push_back(Assignment{s.new_uuid(), owner->id, Subject{"user", user.id}});
  // An existing default is kept; only a user without one is moved to the new organisation.
  if (user.default_org_id.empty()) user.default_org_id = org.id;
  return json_answer(201, org_view(org));
}

Answer my_permissions(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  const auto& [user, org] = std::get<Caller>(caller);
  return json_answer(200, ojson{{"permissions", org->effective_permissions(user->id)}});
}

// Needs the key and the caller's password; the organisation goes with everything in it.
Answer delete_org(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "org.delete");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto body = object_body(c.request, {"current_password"});
  if (auto* refused = std::get_if<Answer>(&body)) return *refused;
  // The body is not const, so a missing key reads as null and falls to the type check below.
  const auto& password = std::get<ojson>(body)["current_password"];
  if (!password.is_string()) return error_answer(400, "invalid field current_password");
  const auto& [user, org] = std::get<Caller>(caller);
  if (password.get<std::string>() != user->password) return error_answer(403, "current password is incorrect");
  // Copied because the erase destroys the organisation that `org` points to, and the id is still
  // needed to clear it from every account that had it as default.
  const auto id = org->id;
  s.orgs.erase(id);
  for (auto& [email, u] : s.users) {
    if (u.default_org_id == id) u.default_org_id.clear();
  }
  return no_content();
}

}  // namespace

void add_org_routes(RouteTable& t) {
  // The last element tags a route with a Route value; those without one leave it out.
  t.push_back({"GET", "/api/v1/orgs", list_orgs, Route::Orgs});
  t.push_back({"POST", "/api/v1/orgs", create_org});
  t.push_back({"GET", "/api/v1/orgs/{org}/me/permissions", my_permissions, Route::MyPermissions});
  t.push_back({"DELETE", "/api/v1/orgs/{org}", delete_org});
}

}  // namespace kestrova::test_conductor
