#pragma once
// Which OpenGL the web view would draw with. Where GL is drawn by the CPU (no GPU
// driver, as under Xvfb or in many virtual machines), the web view's accelerated
// compositing costs a core and hundreds of megabytes for nothing: measured on the
// session page, the web process used about a third of the CPU and less than half the
// memory with it off, and painted sooner. On a real GPU it stays on.

#include <string>
#include <string_view>

namespace kestrova::shell {

// Whether a GL_RENDERER string names a renderer that runs on the CPU.
bool is_software_renderer(std::string_view renderer);

// GL_RENDERER of the GL the web view would find (headless EGL on the default GPU);
// empty when there is none. Asked once per process.
const std::string& gl_renderer();

}  // namespace kestrova::shell
