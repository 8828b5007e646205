#pragma once
// How the shell creates a window.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // Loaded from the asset scheme when the window opens.
  std::string start_path = "/";
  // Square RGBA image, icon_size² × 4 bytes; none when empty.
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
};

}  // namespace kestrova::shell
