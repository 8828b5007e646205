/*
 * Opens the real window on a page rewritten to call a chosen conductor, and supplies the helpers
 * that drive it. DemoApp::create rewrites the page's assets, sets the environment, builds the app
 * context from both and configures the window from that context. Commands from the page pass
 * through the window to the registry, which the setup handler gives to install_commands. The
 * script functions return JavaScript that needs the kPageBasics helpers in scope.
 */
#include "demo_window_support.hpp"

#include "kestrova/app/app_context.hpp"
#include "kestrova/app/command_wiring.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/state/rurevarav_url.hpp"
#include "kestrova/web/embedded_assets.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <stdlib.h>

namespace kestrova::demo::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path make_temp_dir(const fs::path& parent, const std::string& prefix) {
  // mkdtemp overwrites the six X's in this buffer, so afterwards the string holds the path it
  // made.
  std::string name = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

std::string line_after(const std::string& out, const std::string& prefix) {
  const auto at = out.find(prefix);
  if (at == std::string::npos) return {};
  const auto from = at + prefix.size();
  return out.substr(from, out.find('\n', from) - from);
}

bool wait_for_output(const app::testing::ChildProcess& child, const std::string& text, std::chrono::milliseconds limit) {
  auto has = [&] { return child.out().find(text) != std::string::npos; };
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!has() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // One last look, since the text may have come during the final sleep.
  return has();
}

std::string sign_in_script(int form_ms, int devices_ms) {
  // fmt fills each {} in order, so a literal brace added here must be doubled.
  return fmt::format(R"(
    await until('the sign-in form', () => q('#email') && q('#password'), {});
    fill(q('#email'), 'demo@kestrova.test');
    fill(q('#password'), 'demo-password');
    q('[data-testid="auth-submit"]').click();
    await until('the devices page', () => location.pathname === '/app/devices', {});)",
                     form_ms, devices_ms);
}

std::string connect_script(int row_ms, int enabled_ms, int session_ms) {
  return fmt::format(R"(
    const row = await until('"Demo host" in the list', () => [...document.querySelectorAll('[data-testid="device-row"]')]
      .find((r) => q('[data-testid="row-name"]', r)?.textContent.trim() === 'Demo host'), {});
    const connect = button('Connect', row);
    await until('Connect enabled', () => !connect.disabled, {});
    connect.click();
    await until('the session page', () => location.pathname === '/app/sessions' && canvas(), {});)",
                     row_ms, enabled_ms, session_ms);
}

Result<void> DemoApp::create(const std::string& url, const fs::path& config_dir) {
  KR_TRY(auto retargeted, PageForConductor::make(web::embedded_assets(), state::default_rurevarav_url(), url));
  // Stored before assets() is called, because the table points into the stored object.
  page_assets.emplace(std::move(retargeted));
  ::setenv("KR_RUREVARAV_URL", url.c_str(), 1);
  const app::AppContext context = app::build_app_context(page_assets->assets());
  title = context.config.product_name;
  shell::ShellConfig config;
  config.product_name = context.config.product_name;
  config.version = context.config.version_text;
  config.window = context.main_window();
  config.assets = context.assets;
  config.connect_urls = app::page_connect_urls(url);
  KR_TRY(window, shell::Shell::create(std::move(config)));
  window->on_command([this](shell::InvokeRequest& r) { return registry.dispatch(r); });
  // May run after create has returned, so config_dir is captured by value; services stays null
  // until then.
  window->on_setup([this, config_dir](shell::Shell& s) {
    services = app::install_commands(
        s, registry,
        {.env = state::StateEnv{.config_dir = [config_dir] { return Result<fs::path>(boost::system::in_place_value, config_dir); },
                                .secrets = std::make_shared<platform::testing::FakeSecretStore>()},
         .runtime = runtime.executor()});
  });
  return {};
}

// The window goes first, while the registry and runtime its handlers use still exist.
DemoApp::~DemoApp() {
  window.reset();
  ::unsetenv("KR_RUREVARAV_URL");
}

}  // namespace kestrova::demo::testing
