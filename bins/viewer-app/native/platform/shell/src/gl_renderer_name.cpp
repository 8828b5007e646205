/*
 * Recognises software OpenGL renderers by searching the renderer's name, in any letter case, for
 * known driver names.
 */
#include "kestrova/shell/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kestrova::shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The parameter is unsigned because tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Mesa's CPU drivers, Google's, and the generic names other stacks give theirs.
  constexpr std::array<std::string_view, 6> kSoftware{"llvmpipe", "softpipe", "swrast", "swiftshader",
                                                      "software rasterizer", "software renderer"};
  // "Mesa LLVMpipe" matches by containing "llvmpipe"; an empty name matches nothing.
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace kestrova::shell
