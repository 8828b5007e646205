// The organisation's recent sessions.

#include "conductor_state.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// The "limit" of a query (default 50, 1 to 500), or nullopt when it does not read.
std::optional<std::size_t> query_limit(std::string_view target) {
  auto text = query_param(target, "limit");
  if (!text) return 50;
  if (text->empty() || text->size() > 3 || !std::all_of(text->begin(), text->end(), ::isdigit)) return std::nullopt;
  const auto n = std::stoul(*text);
  if (n < 1 || n > 500) return std::nullopt;
  return n;
}

Answer recent_sessions(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  auto org = s.member_org(c.param("org"), *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  auto limit = query_limit(c.request.target);
  if (!limit) return error_answer(400, "invalid limit");
  ojson out = ojson::array();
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
