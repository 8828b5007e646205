#pragma once
// The desktop shell: one application window hosting the system web view, the embedded
// front end served on the "kestrova" scheme, and the page bridge (invoke, events,
// channels). Built on GTK 3 and WebKitGTK, none of which shows through this header.
//
//   auto shell = Shell::create(config);          // fails without a display
//   (*shell)->on_command([&](InvokeRequest& r) { return commands.dispatch(r); });
//   (*shell)->on_setup([](Shell& s) { ... });    // main thread, window exists
//   return (*shell)->run();                      // owns the main thread until quit
//
// A second launch with the same application id does not open a second window: it hands
// a Reopen run event to the running instance and run() returns 0 at once.

#include "kestrova/error.hpp"
#include "kestrova/shell/asset_table.hpp"
#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/shell/held_chunks.hpp"
#include "kestrova/shell/invoke_request.hpp"
#include "kestrova/shell/shell_scheme.hpp"
#include "kestrova/shell/window.hpp"
#include "kestrova/shell/window_config.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

namespace testing {
class ShellPeer;
}

struct ShellConfig {
  // One running instance per id (a reverse-domain name); empty for none.
  std::string application_id;
  // What the page's application queries answer.
  std::string product_name;
  std::string version;
  WindowConfig window;
  AssetTable assets;
  // Origins the page may connect to besides its own and the loopback frame server, as
  // URLs (the conductor in force). Every served document carries the policy built from
  // these and the assets' inline-script hashes.
  std::vector<std::string> connect_urls;
};

class Shell {
 public:
  using CommandHandler = std::function<bool(InvokeRequest& request)>;
  using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
  using RunEventHandler = std::function<void(Shell& shell, const RunEvent& event)>;
  using SetupHook = std::function<void(Shell& shell)>;

  // The toolkit side, private to the implementation.
  class Impl;

  static Result<std::unique_ptr<Shell>> create(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Registration, before run(). Every handler is called on the main thread.
  // The command handler returns false for a name it does not know.
  void on_command(CommandHandler handler);
  void on_window_event(WindowEventHandler handler);
  void on_run_event(RunEventHandler handler);
  void on_setup(SetupHook hook);

  // Main thread. Replaces ShellConfig::connect_urls for the documents served from now on
  // (the page reloads to pick a new conductor up).
  void set_connect_urls(std::vector<std::string> urls);

  // The window with this label, or nullptr.
  Window* window(std::string_view label);

  // Any thread, and after the shell has gone (then they do nothing).
  std::shared_ptr<EventEmitter> events();
  void post(std::function<void()> closure);
  // post() for holders that may outlive the shell (tasks on other threads): it keeps
  // the main thread's queue, not the shell.
  std::function<void(std::function<void()>)> poster();
  // The file bytes the page passes by ref ("fs.read_held", "fs.write" with data_ref), for
  // the core to hold arriving chunks and take chunks to send.
  std::shared_ptr<HeldChunks> held_chunks();

  // Runs the event loop on the calling thread until quit(); the process's exit status.
  int run();
  void quit();

 private:
  friend class testing::ShellPeer;
  explicit Shell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrova::shell
