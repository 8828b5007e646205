#pragma once
// Records under a named target ("kestrova_transport", ...): through the logger registered
// under that name, else through the default logger's sinks. Fields follow the message as
// key=value pairs.

#include <spdlog/common.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::transport {

inline constexpr std::string_view kTransportTarget = "kestrova_transport";
inline constexpr std::string_view kProbeTarget = "kestrova_transport::p2p_probe";

using LogField = std::pair<std::string_view, std::string>;

void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message,
            std::initializer_list<LogField> fields = {});

// A text field, quoted so that spaces and empty values stay readable.
std::string quoted(std::string_view text);

}  // namespace kestrova::transport
