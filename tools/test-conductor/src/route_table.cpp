/*
 * Matches request paths against route patterns and gathers the routes of all areas in one table.
 * Pattern and path are walked in step, segment by segment, with braced segments captured as
 * parameters.
 */
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

// The next "/"-separated segment of `path`, consumed.
std::optional<std::string_view> next_segment(std::string_view& path) {
  // "/orgs/7" gives "orgs" and leaves "/7". A lone "/" gives an empty segment, so a trailing slash
  // counts as one more.
  if (path.empty()) return std::nullopt;
  if (path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  const auto end = path.find('/');
  auto segment = path.substr(0, end);
  path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  return segment;
}

}  // namespace

std::optional<PathParams> match_path(std::string_view pattern, std::string_view path) {
  PathParams params;
  for (;;) {
    auto want = next_segment(pattern);
    auto got = next_segment(path);
    if (!want || !got) {
      // Both must run out together; otherwise one is longer.
      if (want || got) return std::nullopt;
      return params;
    }
    if (want->size() > 2 && want->front() == '{' && want->back() == '}') {
      // A parameter never matches an empty segment.
      if (got->empty()) return std::nullopt;
      params.emplace(std::string(want->substr(1, want->size() - 2)), std::string(*got));
    } else if (*want != *got) {
      return std::nullopt;
    }
  }
}

const RouteTable& all_routes() {
  // Built on the first call and shared afterwards, in the order added.
  static const RouteTable table = [] {
    RouteTable t;
    add_auth_routes(t);
    add_org_routes(t);
    add_device_routes(t);
    add_session_routes(t);
    add_relay_routes(t);
    add_member_routes(t);
    add_group_routes(t);
    add_role_routes(t);
    add_grant_routes(t);
    add_policy_routes(t);
    add_deployment_routes(t);
    add_audit_routes(t);
    add_profile_routes(t);
    add_totp_routes(t);
    add_device_group_routes(t);
    add_support_routes(t);
    return t;
  }();
  return table;
}

}  // namespace kestrova::test_conductor
