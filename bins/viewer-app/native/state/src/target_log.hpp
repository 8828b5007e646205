#pragma once
// Records under a named target ("viewer_app_lib::state"): through the logger the
// application registered under that name, else through the default logger's sinks.

#include <spdlog/common.h>

#include <string_view>

namespace kestrova::state {

inline constexpr std::string_view kAppTarget = "viewer_app_lib";
inline constexpr std::string_view kStateTarget = "viewer_app_lib::state";

void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message);
// A record with the one field `error`, holding an error's outermost message.
void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message,
            std::string_view error);

}  // namespace kestrova::state
