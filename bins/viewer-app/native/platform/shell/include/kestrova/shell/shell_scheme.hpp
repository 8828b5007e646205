#pragma once
// The URL scheme the embedded page is served on.

#include <string_view>

namespace kestrova::shell {

inline constexpr std::string_view kAssetScheme = "kestrova";

}  // namespace kestrova::shell
