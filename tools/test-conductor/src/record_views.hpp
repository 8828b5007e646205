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
// The account as its owner sees it; it may create organisations where it holds "org.create".
ojson user_view(const ConductorState& state, const User& user);
// An online device is assigned the relay that sessions are offered; its places in the
// organisation's device groups come with it.
ojson device_view(const Org& org, const Device& device, const SessionOffer& offer);
ojson device_group_view(const DeviceGroup& group);
// A support request names its device as the device is now (null once it is gone).
ojson support_request_view(const Org& org, const SupportRequest& request);
// An e-mail address, trimmed and in lower case: one "@" between other characters.
std::optional<std::string> email_address(const ojson& value);
// A JSON body's text field, trimmed: nullopt for null or a blank text, the answer refusing
// anything else.
std::variant<std::optional<std::string>, Answer> optional_text_field(const ojson& body, const std::string& key);
// A grant or a role assignment: its id and the member or user group it is for.
ojson subject_record_view(const std::string& id, const Subject& subject);
// A body {subject_type, subject_id} naming a member or user group of `org`, or the answer
// refusing it (400 for a field that does not read, 404 for a subject the organisation lacks).
std::variant<Subject, Answer> subject_body(Org& org, const RecordedRequest& req);
// The "limit" query parameter (1 to 500, `fallback` when absent); nullopt when it does not read.
std::optional<std::size_t> limit_param(std::string_view target, std::size_t fallback);

}  // namespace kestrova::test_conductor
