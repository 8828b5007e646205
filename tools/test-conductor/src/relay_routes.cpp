// The relay the page is offered and which session codes are online.

#include "conductor_state.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

// Public: the page asks before anyone signs in.
Answer relay_pick(ConductorState& s, const RouteContext&) {
  const auto& offer = s.offer;
  return json_answer(200, ojson{{"relay_addr", offer.relay_addr},
                                {"relay",
                                 {{"display_name", offer.relay_display_name},
                                  {"region", offer.relay_region},
                                  {"tls_fingerprint", offer.tls_fingerprint ? ojson(*offer.tls_fingerprint)
                                                                            : ojson(nullptr)}}}});
}

Answer codes_exist(ConductorState& s, const RouteContext& c) {
  // Being signed in is enough; the caller's organisations play no part in the search below.
  if (!s.bearer_email(c.request)) return error_answer(401, "unauthorized");
  auto body = parse_json(c.request.body);
  if (!body.is_object() || !body.contains("codes") || !body["codes"].is_array()) {
    return error_answer(400, "invalid body");
  }
  ojson online = ojson::array();
  // Goes through the devices of every organisation. Unknown and offline codes are both simply left
  // out, and a code sent twice is listed twice.
  for (const auto& code : body["codes"]) {
    // One entry that is not a string refuses the whole request, even after earlier codes have
    // matched.
    if (!code.is_string()) return error_answer(400, "invalid body");
    for (const auto& [id, org] : s.orgs) {
      for (const auto& d : org.devices) {
        if (d.seed.online && d.seed.public_id == code.get<std::string>()) online.push_back(code);
      }
    }
  }
  // No session is tracked here, so in_session is an empty list whatever was asked.
  return json_answer(200, ojson{{"online", online}, {"in_session", ojson::array()}});
}

}  // namespace

// Both entries carry a Route value as well as their path and handler.
void add_relay_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/relays/pick", relay_pick, Route::RelayPick});
  t.push_back({"POST", "/api/v1/relays/codes/exists", codes_exist, Route::CodesExist});
}

}  // namespace kestrova::test_conductor
