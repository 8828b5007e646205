#include "kestrova/app/command_wiring.hpp"

#include "kestrova/clipboard_sync/session_clipboard.hpp"
#include "kestrova/commands/command_dispatcher.hpp"
#include "kestrova/keyboard_capture/keyboard_capture.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/multi_session/session_task_env.hpp"
#include "kestrova/platform/gtk_clipboard_backend.hpp"
#include "kestrova/rurevarav/url_policy.hpp"
#include "kestrova/state/rurevarav_url.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace kestrova::app {

namespace {

// Whether the toolkit put the window on an X display (on a Wayland desktop it may be a
// Wayland client even where XWayland runs).
bool window_on_x11() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

// What only the window can give the commands: its events, the main thread and the
// clipboard behind it. Main thread, inside the setup hook.
void attach_window(commands::AppServices& services, shell::Shell& app) {
  services.events = app.events();
  // The clipboard's tasks run on the runtime, which may outlive the shell.
  services.clipboard.post = app.poster();
  if (auto backend = platform::GtkClipboardBackend::create()) {
    services.clipboard.backend = std::shared_ptr<platform::ClipboardBackend>(std::move(*backend));
  } else {
    log::warn("viewer_app_lib", "no clipboard; sessions run without clipboard sync", {{"error", backend.error()}});
  }
  auto& sessions = services.session_services;
  sessions.events = services.events;
  sessions.runtime = services.runtime;
  sessions.frame_server = services.native_ws;
  sessions.held_chunks = app.held_chunks();
  sessions.task_env = [data = services.app_data] { return multi_session::SessionTaskEnv::real(data); };
  if (services.clipboard.backend)
    sessions.start_clipboard = clipboard_sync::session_clipboard_starter(services.runtime, services.clipboard);

  // Captured keys go to the session through the registry; the page hears each start and end.
  auto capture = std::make_shared<keyboard_capture::KeyboardCapture>(
      [registry = services.sessions](std::string_view id, proto::InputEvent e) {
        return registry->try_send_input(id, std::move(e));
      },
      [events = services.events](bool active) { events->emit("keyboard-capture-changed", active); },
      keyboard_capture::KeyboardCapture::Options{.display_name = "", .window_on_x11 = window_on_x11()});
  services.capture.install = [capture](const std::string& id) { return capture->install(id); };
  services.capture.disable = [capture] { capture->disable(); };
  sessions.disable_keyboard_capture = [capture](std::string_view id) { capture->disable_for_session(id); };
}

}  // namespace

std::vector<std::string> page_connect_urls(const std::string& url) {
  // The page's own REST calls always go to the compiled-in origin; the core's
  // conductor may differ (command line, environment, settings).
  std::vector<std::string> urls{std::string(state::default_rurevarav_url())};
  if (url == urls.front()) return urls;
  if (auto refused = rurevarav::refuse_insecure_url(url)) {
    log::warn("viewer_app_lib", "conductor URL refused for the page", {{"error", *refused}});
    return urls;
  }
  urls.push_back(url);
  return urls;
}

std::shared_ptr<const commands::AppServices> install_commands(shell::Shell& app, shell::CommandRegistry& registry,
                                                              commands::SetupOptions options) {
  auto services = commands::setup_hook(std::move(options));
  attach_window(*services, app);
  // The page may talk to the conductor the stored settings name.
  app.set_connect_urls(page_connect_urls(services->app_data->rurevarav_url()));
  commands::register_commands(registry, services);
  return services;
}

}  // namespace kestrova::app
