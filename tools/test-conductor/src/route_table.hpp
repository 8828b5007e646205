#pragma once
// The conductor double's routes: a method and a path pattern ("/api/v1/orgs/{org}/roles")
// per route, and the function that answers it. Patterns name their ids in braces; a
// route that tests may script carries its Route.

#include "kestrova/test_conductor/http_exchange.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test_conductor {

struct ConductorState;

// The ids a request's path named, by the pattern's names.
using PathParams = std::map<std::string, std::string, std::less<>>;

struct RouteContext {
  const RecordedRequest& request;
  const PathParams& params;
  // The id the pattern named `name`; the pattern guarantees it is there.
  const std::string& param(std::string_view name) const { return params.find(name)->second; }
};

using RouteHandler = Answer (*)(ConductorState&, const RouteContext&);

struct RouteEntry {
  std::string_view method;
  std::string_view pattern;
  RouteHandler handler;
  std::optional<Route> scripted{};
};

using RouteTable = std::vector<RouteEntry>;

// The pattern's ids when the path (without query) fits it.
std::optional<PathParams> match_path(std::string_view pattern, std::string_view path);

// Every route, area by area.
const RouteTable& all_routes();
void add_auth_routes(RouteTable& table);
void add_org_routes(RouteTable& table);
void add_device_routes(RouteTable& table);
void add_session_routes(RouteTable& table);
void add_relay_routes(RouteTable& table);
void add_member_routes(RouteTable& table);
void add_group_routes(RouteTable& table);
void add_role_routes(RouteTable& table);
void add_grant_routes(RouteTable& table);
void add_policy_routes(RouteTable& table);
void add_deployment_routes(RouteTable& table);
void add_audit_routes(RouteTable& table);
void add_profile_routes(RouteTable& table);
void add_totp_routes(RouteTable& table);
void add_device_group_routes(RouteTable& table);
void add_support_routes(RouteTable& table);

}  // namespace kestrova::test_conductor
