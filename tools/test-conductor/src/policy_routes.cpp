// An organisation's policies: host and session settings that devices and deployments name.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "policy_fields.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// The fields are copied to the same level as id and updated_at, so a field bearing either name
// would overwrite the record's own value; kPolicyFieldNames holds neither.
ojson policy_view(const Policy& p) {
  ojson out{{"id", p.id}, {"updated_at", rfc3339(p.updated_at)}};
  for (const auto& [key, value] : p.fields.items()) out[key] = value;
  return out;
}

Answer list_policies(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& p : std::get<Caller>(caller).org->policies) out.push_back(policy_view(p));
  return json_answer(200, out);
}

// One default policy at most: a policy made default takes the mark from the others.
void keep_one_default(Org& org, const Policy& chosen) {
  // The field must be present, since the const lookup has no fallback; default_policy_fields
  // supplies it. A policy that is not the default leaves the others alone, so an organisation may
  // end up with no default at all.
  if (!chosen.fields["is_default"].get<bool>()) return;
  for (auto& p : org.policies) {
    if (p.id != chosen.id) p.fields["is_default"] = false;
  }
}

Answer create_policy(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "policies.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"name"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // A missing name is checked as null, so absence and a bad value share one refusal.
  if (auto refused = check_policy_field("name", body.value("name", ojson())); !refused.empty()) {
    return error_answer(400, refused);
  }
  auto& policies = std::get<Caller>(caller).org->policies;
  // Only the name comes from the body; the other fields start at their defaults and are changed
  // through update_policy.
  Policy policy{s.new_uuid(), Clock::now(), default_policy_fields()};
  policy.fields["name"] = trim(body["name"].get<std::string>());
  policies.push_back(std::move(policy));
  // The view is made from the stored policy, because the local one has been moved from.
  return json_answer(201, policy_view(policies.back()));
}

std::variant<Named<Policy>, Answer> named_policy(ConductorState& s, const RouteContext& c, std::string_view permission) {
  return named_record(s, c, &Org::policy, "policy", "policy", permission);
}

// Any of the editable fields; all of them are checked before any is taken.
Answer update_policy(ConductorState& s, const RouteContext& c) {
  auto named = named_policy(s, c, "policies.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, kPolicyFieldNames);
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // Checking is a pass of its own: a body with a good name and a bad idle_disconnect_seconds is
  // refused here, before the name is written.
  for (const auto& [key, value] : body.items()) {
    if (auto refused = check_policy_field(key, value); !refused.empty()) return error_answer(400, refused);
  }
  auto [org, policy] = std::get<Named<Policy>>(named);
  for (const auto& [key, value] : body.items()) policy->fields[key] = value;
  policy->updated_at = Clock::now();
  // Must follow the writes above, since it reads is_default from the stored fields to decide
  // whether the others lose their mark.
  keep_one_default(*org, *policy);
  return json_answer(200, policy_view(*policy));
}

// Devices and deployments that named the policy are left without one.
Answer delete_policy(ConductorState& s, const RouteContext& c) {
  auto named = named_policy(s, c, "policies.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, policy] = std::get<Named<Policy>>(named);
  // A copy, because policy points into the container erased from below, and the comparison has to
  // outlive that record.
  const auto id = policy->id;
  for (auto& d : org->devices) {
    if (d.policy_id == id) d.policy_id.reset();
  }
  for (auto& d : org->deployments) {
    if (d.policy_id == id) d.policy_id.reset();
  }
  std::erase_if(org->policies, [&](const Policy& p) { return p.id == id; });
  return no_content();
}

}  // namespace

void add_policy_routes(RouteTable& t) {
  // Only the listing names a Route value; the other entries leave that member at its default.
  t.push_back({"GET", "/api/v1/orgs/{org}/policies", list_policies, Route::Policies});
  t.push_back({"POST", "/api/v1/orgs/{org}/policies", create_policy});
  t.push_back({"PATCH", "/api/v1/orgs/{org}/policies/{policy}", update_policy});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/policies/{policy}", delete_policy});
}

}  // namespace kestrova::test_conductor
