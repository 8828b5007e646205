#pragma once
// The shell's state behind its narrow header: the GTK application, the web context with
// the asset scheme, the main queue and the windows.

#include "kestrova/shell/main_queue.hpp"
#include "kestrova/shell/shell_operations.hpp"
#include "kestrova/shell/shell.hpp"
#include "web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::shell {

class Shell::Impl : public std::enable_shared_from_this<Shell::Impl> {
 public:
  explicit Impl(ShellConfig config);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void startup();
  void activate();
  std::string start_uri() const;

  ShellConfig config;
  // The content-security policy of every served document.
  std::string security_policy;
  // Hands an outside address to the system's browser or mail program; replaced in tests.
  std::function<Result<void>(const std::string& url)> open_outside;
  // Starts a new instance of the program once this one has ended; replaced in tests.
  std::function<Result<void>()> relaunch;
  // Set by tests: answers "dialog.open", "dialog.save" and "dialog.message" instead of
  // showing them (operation name, arguments).
  std::function<Result<nlohmann::json>(const std::string& operation, const nlohmann::json& args)>
      dialog_answer_for_testing;
  std::shared_ptr<HeldChunks> held_chunks = std::make_shared<HeldChunks>();
  // The shell's own operations for the page, behind the permission set.
  ShellOperations operations;
  // Asked for by the page's process exit; run() returns it.
  std::optional<int> exit_code;
  Shell* owner = nullptr;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<MainQueue> queue;
  std::vector<std::shared_ptr<WebWindow>> windows;
  // Scripts added for tests, injected after the bridge.
  std::vector<std::string> extra_scripts;

  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  RunEventHandler run_event_handler;
  SetupHook setup_hook;
  bool activated = false;
};

}  // namespace kestrova::shell
