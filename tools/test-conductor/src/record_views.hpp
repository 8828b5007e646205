#pragma once
// Records that more than one area of the conductor double answers with.

#include "conductor_state.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrova::test_conductor {

// How many organisations the account belongs to.
std::size_t org_count(const ConductorState& state, std::string_view user_id);
ojson member_view(const ConductorState& state, const User& user);
ojson device_view(const Device& device);
// The "limit" query parameter (1 to 500, `fallback` when absent); nullopt when it does not read.
std::optional<std::size_t> limit_param(std::string_view target, std::size_t fallback);

}  // namespace kestrova::test_conductor
