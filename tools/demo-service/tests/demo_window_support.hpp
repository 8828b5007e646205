#pragma once
// What the demo window test and the demo benchmarks both need: the demo service's output
// read as it comes, the shipped page in the real window pointed at the demo conductor,
// and the page-side helpers their scripts are written with.

#include "child_process.hpp"
#include "kestrova/commands/app_services.hpp"
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/error.hpp"
#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/shell.hpp"
#include "page_for_conductor.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::demo::testing {

std::string read_file(const std::filesystem::path& path);

// A new folder under `parent` whose name starts with `prefix`; empty when it could not be made.
std::filesystem::path make_temp_dir(const std::filesystem::path& parent, const std::string& prefix);

// The text after `prefix` on the first line of `out` that starts with it.
std::string line_after(const std::string& out, const std::string& prefix);

// Bounded: the child's output holds `text`.
bool wait_for_output(const app::testing::ChildProcess& child, const std::string& text, std::chrono::milliseconds limit);

// Page helpers every script uses: waits with a bound and a name (a failed one tells what
// the page showed and its last warnings, when `window.__demoConsole` collects them), and the
// page's controls found by what the user sees (test ids, labels, texts). Each user adds
// its own `canvas`.
inline constexpr const char* kPageBasics = R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const got = await test();
      if (got) return got;
      if (Date.now() > end) {
        const text = document.body.innerText.replace(/\s+/g, ' ').slice(0, 600);
        const said = (window.__demoConsole ?? []).slice(-8).join(' | ');
        throw new Error('waited ' + ms + ' ms for ' + what + ' at ' + location.pathname + ', showing: ' + text +
                        '; console: ' + said);
      }
      await sleep(50);
    }
  };
  const q = (selector, root = document) => root.querySelector(selector);
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const button = (text, root = document) =>
    [...root.querySelectorAll('button')].find((b) => shown(b) && b.textContent.trim() === text);
  const fill = (input, value) => {
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const toolbar = () => q('[data-testid="session-toolbar"]');
)";

// Signs in as the demo user through the page's form and waits for the devices page.
std::string sign_in_script(int form_ms, int devices_ms);

// On the devices page: presses "Connect" on "Demo host" and waits for the session page.
// The bounds: the row listed, its button enabled, the session page showing.
std::string connect_script(int row_ms, int enabled_ms, int session_ms);

// The shipped page in the real window with the real core's commands behind it, both pointed
// at the demo conductor at `url`, keeping its settings in `config_dir`. Created, not
// started. The members are in the order they may go: the page's bytes and the runtime
// outlive the window.
struct DemoApp {
  // Also points the core at `url` through the environment, until this goes.
  Result<void> create(const std::string& url, const std::filesystem::path& config_dir);
  ~DemoApp();

  std::string title;
  std::optional<PageForConductor> page_assets;
  commands::AsyncRuntime runtime{2};
  shell::CommandRegistry registry;
  std::shared_ptr<const commands::AppServices> services;
  std::unique_ptr<shell::Shell> window;
};

}  // namespace kestrova::demo::testing
