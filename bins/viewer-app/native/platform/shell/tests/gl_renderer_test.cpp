// Which GL renderers are drawn by the CPU, by the names drivers give them.

#include "kestrova/shell/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace kestrova::shell {
namespace {

TEST(GlRenderer, CpuRenderersAreToldFromGpus) {
  // A renderer can hold LLVM in its name on both sides: llvmpipe draws on the CPU, yet the
  // radeonsi GPU driver names LLVM too, so that word alone cannot decide. SwiftShader has to be
  // found inside a longer ANGLE name, and an empty name counts as not software.
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.7, 256 bits)", true},
      {"softpipe", true},
      {"Mesa Software Rasterizer", true},
      {"Software Rasterizer", true},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.7, DRM 3.49, 6.1.0)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace kestrova::shell
