// The signed-in user's organisations and permission keys.

#include "conductor_state.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

Answer list_orgs(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  ojson out = ojson::array();
  for (const auto& [id, org] : s.orgs) {
    if (org.members.contains(*email)) out.push_back(ojson{{"id", id}, {"name", org.name}});
  }
  return json_answer(200, out);
}

Answer my_permissions(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  auto org = s.member_org(c.param("org"), *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  return json_answer(200, ojson{{"permissions", std::get<Org*>(org)->members.at(*email)}});
}

}  // namespace

void add_org_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs", list_orgs, Route::Orgs});
  t.push_back({"GET", "/api/v1/orgs/{org}/me/permissions", my_permissions, Route::MyPermissions});
}

}  // namespace kestrova::test_conductor
