#pragma once
// Records that more than one area of the conductor double answers with.

#include "conductor_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::test_conductor {

// How many organisations the account belongs to.
std::size_t org_count(const ConductorState& state, std::string_view user_id);
ojson member_view(const ConductorState& state, const User& user);
// An online device is assigned the relay that sessions are offered.
ojson device_view(const Device& device, const SessionOffer& offer);
// A grant or a role assignment: its id and the member or user group it is for.
ojson subject_record_view(const std::string& id, const Subject& subject);
// A body {subject_type, subject_id} naming a member or user group of `org`, or the answer
// refusing it (400 for a field that does not read, 404 for a subject the organisation lacks).
std::variant<Subject, Answer> subject_body(Org& org, const RecordedRequest& req);
// The "limit" query parameter (1 to 500, `fallback` when absent); nullopt when it does not read.
std::optional<std::size_t> limit_param(std::string_view target, std::size_t fallback);

}  // namespace kestrova::test_conductor
