// The signed-in user's organisations and permission keys, and deleting an organisation.

#include "conductor_state.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

Answer list_orgs(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  const auto& user = s.users.at(*email);
  ojson out = ojson::array();
  for (auto& [id, org] : s.orgs) {
    // The double keeps no logo.
    if (org.member(user.id))
      out.push_back(ojson{{"id", id}, {"name", org.name}, {"logo_url", nullptr}, {"created_at", rfc3339(org.created_at)}});
  }
  return json_answer(200, out);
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
  const auto& password = std::get<ojson>(body)["current_password"];
  if (!password.is_string()) return error_answer(400, "invalid field current_password");
  const auto& [user, org] = std::get<Caller>(caller);
  if (password.get<std::string>() != user->password) return error_answer(403, "current password is incorrect");
  const auto id = org->id;
  s.orgs.erase(id);
  for (auto& [email, u] : s.users) {
    if (u.default_org_id == id) u.default_org_id.clear();
  }
  return no_content();
}

}  // namespace

void add_org_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs", list_orgs, Route::Orgs});
  t.push_back({"GET", "/api/v1/orgs/{org}/me/permissions", my_permissions, Route::MyPermissions});
  t.push_back({"DELETE", "/api/v1/orgs/{org}", delete_org});
}

}  // namespace kestrova::test_conductor
