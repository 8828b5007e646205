// The organisation's recent sessions.

#include "conductor_state.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

Answer recent_sessions(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  // Holds either the organisation or a finished refusal, so std::get<Org*> further down is reached
  // only after the refusal has been returned.
  auto org = s.member_org(c.param("org"), *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  auto limit = limit_param(c.request.target, 50);
  if (!limit) return error_answer(400, "invalid limit");
  ojson out = ojson::array();
  // Walks from the back, so the session appended last comes first. The size test counts matches
  // only: with limit 2 and sessions of organisations A, B, A, B, A, a request for A gets the fifth
  // and the third.
  for (auto it = s.recent_sessions.rbegin(); it != s.recent_sessions.rend() && out.size() < *limit; ++it) {
    if ((*it)["org_id"] == std::get<Org*>(org)->id) out.push_back(*it);
  }
  return json_answer(200, out);
}

}  // namespace

void add_session_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/sessions/recent", recent_sessions, Route::RecentSessions});
}

}  // namespace kestrova::test_conductor
