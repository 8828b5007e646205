#pragma once
// RFC 3339 date-times ("2024-05-01T12:30:00.25+02:00"), read strictly.

#include <chrono>
#include <optional>
#include <string_view>

namespace kestrova::rurevarav {

// A UTC instant, to the microsecond.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Full date, "T" (or "t"), full time with optional fraction, then "Z" (or "z") or a
// numeric offset. Every field is range-checked, including the day of the month;
// fraction digits beyond the sixth are read and dropped. Nothing else is accepted.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace kestrova::rurevarav
