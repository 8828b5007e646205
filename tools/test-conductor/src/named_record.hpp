#pragma once
// The record a route's path names in the caller's organisation.

#include "conductor_state.hpp"
#include "route_table.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace kestrova::test_conductor {

template <class T>
struct Named {
  Org* org;
  T* record;
};

// The caller's organisation (the caller holding `permission`, when one is given) and the
// record `find` gives for the path's `param`, or the answer refusing them: the caller's
// refusal, or 404 "<thing> not found".
template <class T>
std::variant<Named<T>, Answer> named_record(ConductorState& s, const RouteContext& c, T* (Org::*find)(std::string_view),
                                            std::string_view param, std::string_view thing,
                                            std::string_view permission = {}) {
  auto caller = org_caller(s, c.request, c.param("org"), permission);
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org* org = std::get<Caller>(caller).org;
  T* record = (org->*find)(c.param(param));
  if (!record) return error_answer(404, std::string(thing) + " not found");
  return Named<T>{org, record};
}

}  // namespace kestrova::test_conductor
