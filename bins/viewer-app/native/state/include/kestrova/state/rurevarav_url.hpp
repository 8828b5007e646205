#pragma once
// Where the conductor is: KR_RUREVARAV_URL, else the user's stored choice, else the
// build's default origin. AppData::rurevarav_url puts the three together.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::state {

// The build setting KR_DEFAULT_RUREVARAV_URL: an https origin without a trailing "/".
std::string_view default_rurevarav_url();

// KR_RUREVARAV_URL as read now, with every trailing "/" removed; nullopt when it is
// unset, not UTF-8, or only white space. Other white space is kept.
std::optional<std::string> rurevarav_url_from_env();

}  // namespace kestrova::state
