#pragma once
// Test-only access to a Shell: start it without handing over the thread, turn the event
// loop until something happened, and run scripts in the page.
//
//   auto shell = Shell::create(config).value();
//   ShellPeer::start(*shell);
//   ShellPeer::run_until(*shell, [&] { return loaded; }, 10s);
//   auto result = ShellPeer::evaluate(*shell, "return await window.__KESTROVA_IPC__.invoke('x');");

#include "kestrova/error.hpp"
#include "kestrova/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrova::shell::testing {

class ShellPeer {
 public:
  // Before start(): another script injected at document start after the bridge.
  static void add_user_script(Shell& shell, std::string script);

  // Before start(): what the shell does with an outside address instead of launching the
  // system's browser.
  static void set_url_opener(Shell& shell, std::function<Result<void>(const std::string& url)> opener);

  // Answers the page's dialogs (operation name, arguments) instead of showing them.
  static void answer_dialogs(Shell& shell,
                             std::function<Result<nlohmann::json>(const std::string&, const nlohmann::json&)> answer);
  // Replaces the start of a new instance that the page's restart asks for.
  static void set_relaunch(Shell& shell, std::function<Result<void>()> relaunch);
  // The status the page's process exit asked for, if it did.
  static std::optional<int> exit_code(Shell& shell);

  // Puts a document of another origin into the main window, past the navigation rule,
  // and waits until it has loaded.
  static Result<void> load_foreign_html(Shell& shell, const std::string& html, const std::string& base_uri,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Ends the main window's web process, as a crash would; the page is gone.
  static void terminate_web_process(Shell& shell);

  // From any thread: runs `script` in the main window's page as a new script, after
  // everything posted before it, without waiting for it. What benchmarks compare the
  // fixed-function delivery with.
  static void post_script(Shell& shell, std::string script);

  // Registers the application, creates and shows the window (as run() would) and
  // returns without running the loop.
  static Result<void> start(Shell& shell);

  // Turns the main loop until `done` holds or the time is up; false on time-out.
  static bool run_until(Shell& shell, const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Runs the body of an async function in the main window's page and gives its result as
  // JSON (undefined as null). A thrown value fails with its text.
  static Result<nlohmann::json> evaluate(Shell& shell, std::string_view async_body,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The inner size of the main window and the colours (0xRRGGBB) of a grid of samples
  // of what the X server shows there.
  static std::pair<int, int> window_size(Shell& shell);
  static std::set<std::uint32_t> window_colours(Shell& shell);
  // The page as the web view renders it now (its visible part), written as a PNG file.
  static Result<void> save_page_png(Shell& shell, const std::filesystem::path& file,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Where the page's top-left corner is on the screen (root window pixels), for pointer
  // events from outside the process.
  static std::pair<int, int> page_origin_on_screen(Shell& shell);

  // Waits until the page's document has loaded and the bridge is in place.
  static Result<void> wait_for_page(Shell& shell, std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace kestrova::shell::testing
