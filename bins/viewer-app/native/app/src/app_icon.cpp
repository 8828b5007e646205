#include "kestrova/app/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

// A rounded square in the page's primary violet with a light "play" triangle.
std::vector<std::uint8_t> app_icon_rgba() {
  constexpr int n = kAppIconSize;
  constexpr double radius = 7.0;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      // Distance outside the rounded square, for a soft edge.
      const double dx = std::max({radius - cx, cx - (n - radius), 0.0});
      const double dy = std::max({radius - cy, cy - (n - radius), 0.0});
      const double outside = std::hypot(dx, dy) - radius;
      const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
      const bool mark = cx >= 12 && cx <= 22 && std::abs(cy - 16) <= (22 - cx) * 0.6;
      std::uint8_t* p = &px[(y * n + x) * 4];
      p[0] = mark ? 245 : 104;
      p[1] = mark ? 245 : 84;
      p[2] = mark ? 250 : 220;
      p[3] = static_cast<std::uint8_t>(alpha * 255 + 0.5);
    }
  }
  return px;
}

}  // namespace kestrova::app
