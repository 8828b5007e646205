#pragma once
// The window icon: a 32 × 32 RGBA image drawn from constants.

#include <cstdint>
#include <vector>

namespace kestrova::app {

inline constexpr int kAppIconSize = 32;

// kAppIconSize² × 4 bytes, rows top to bottom.
std::vector<std::uint8_t> app_icon_rgba();

}  // namespace kestrova::app
