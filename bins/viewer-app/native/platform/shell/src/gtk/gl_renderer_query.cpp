#include "kestrova/shell/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <sstream>

namespace kestrova::shell {

namespace {

bool has_extension(EGLDisplay display, std::string_view name) {
  const char* all = eglQueryString(display, EGL_EXTENSIONS);
  std::istringstream words(all ? all : "");
  std::string word;
  while (words >> word) {
    if (word == name) return true;
  }
  return false;
}

// A throwaway context on a display with no window, as the web process makes its own. The
// display is left initialised: the web view's own EGL may share it.
std::string query_renderer() {
  EGLDisplay display = EGL_NO_DISPLAY;
  if (has_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) return {};
  if (!eglInitialize(display, nullptr, nullptr)) return {};
  if (!has_extension(display, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_ES_API)) return {};
  // A context needs no configuration where the driver allows it; otherwise one for
  // off-screen buffers, which a display without windows has.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!has_extension(display, "EGL_KHR_no_config_context")) {
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint configs = 0;
    if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs < 1) return {};
  }
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return {};
  std::string name;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return name;
}

}  // namespace

const std::string& gl_renderer() {
  static const std::string name = query_renderer();
  return name;
}

}  // namespace kestrova::shell
