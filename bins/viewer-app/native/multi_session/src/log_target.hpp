#pragma once

#include <string_view>

namespace kestrova::multi_session {

// The page events' records.
inline constexpr std::string_view kEventsLogTarget = "viewer_app_lib";
// The registry's and the session commands' records.
inline constexpr std::string_view kRegistryLogTarget = "viewer_app_lib::multi_session";

}  // namespace kestrova::multi_session
