// The organisation's support requests: listed newest first, acknowledged while pending,
// resolved once acknowledged.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

Answer list_requests(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  // The refusal must be returned before the caller is unpacked, as std::get<Caller> throws when
  // the variant holds an Answer.
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  const Org& org = *std::get<Caller>(caller).org;
  ojson out = ojson::array();
  for (auto it = org.support_requests.rbegin(); it != org.support_requests.rend(); ++it) {
    out.push_back(support_request_view(org, *it));
  }
  return json_answer(200, out);
}

// Moves the request from `from` to `to`; 409 from any other status.
Answer move_request(ConductorState& s, const RouteContext& c, std::string_view from, std::string_view to) {
  auto named = named_record(s, c, &Org::support_request, "request", "support request");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  // Both are pointers to the stored records, so the new status and time remain for later requests
  // and show up in the next listing.
  auto [org, request] = std::get<Named<SupportRequest>>(named);
  // Checked before anything is written, so a refused move leaves the status and updated_at alone.
  // A second acknowledge finds "acknowledged" instead of "pending" and gets 409 with "the request
  // is acknowledged".
  if (request->status != from) return error_answer(409, "the request is " + request->status);
  request->status = std::string(to);
  request->updated_at = Clock::now();
  return json_answer(200, support_request_view(*org, *request));
}

// These two moves form a one-way path from pending through acknowledged to resolved. Resolving a
// pending request gets 409, and neither move leads back.
Answer acknowledge(ConductorState& s, const RouteContext& c) { return move_request(s, c, "pending", "acknowledged"); }
Answer resolve(ConductorState& s, const RouteContext& c) { return move_request(s, c, "acknowledged", "resolved"); }

}  // namespace

void add_support_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/support-requests", list_requests});
  t.push_back({"POST", "/api/v1/orgs/{org}/support-requests/{request}/acknowledge", acknowledge});
  t.push_back({"POST", "/api/v1/orgs/{org}/support-requests/{request}/resolve", resolve});
}

}  // namespace kestrova::test_conductor
