#include "demo_bench_window.hpp"

#include "kestrova/app/app_context.hpp"
#include "kestrova/app/command_wiring.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/state/rurevarav_url.hpp"
#include "kestrova/web/embedded_assets.hpp"

#include <fmt/format.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kestrova::demo::bench {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::testing::ShellPeer;

namespace {

constexpr const char* kPageHelpers = R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const got = await test();
      if (got) return got;
      if (Date.now() > end) throw new Error('waited ' + ms + ' ms for ' + what + ' at ' + location.pathname);
      await sleep(50);
    }
  };
  const q = (selector, root = document) => root.querySelector(selector);
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const button = (text, root = document) =>
    [...root.querySelectorAll('button')].find((b) => shown(b) && b.textContent.trim() === text);
  const labelled = (label, root = document) => [...root.querySelectorAll(`button[aria-label="${label}"]`)].find(shown);
  const fill = (input, value) => {
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const canvas = () => [...document.querySelectorAll('[data-testid="session-canvas"]')].find(shown);
  const toolbar = () => q('[data-testid="session-toolbar"]');
)";

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string line_after(const std::string& out, const std::string& prefix) {
  const auto at = out.find(prefix);
  if (at == std::string::npos) return {};
  const auto from = at + prefix.size();
  return out.substr(from, out.find('\n', from) - from);
}

// utime + stime of a process, in seconds; its parent; its short name.
struct Stat {
  int ppid = 0;
  std::string comm;
  double cpu_seconds = 0;
};

std::optional<Stat> stat_of(int pid) {
  const auto text = text_of(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat s;
  s.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // From the state (field 3): ppid is field 4, utime 14, stime 15.
  if (fields.size() < 13) return std::nullopt;
  s.ppid = std::stoi(fields[1]);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  return s;
}

// Pss, and Private_Clean + Private_Dirty, in kB.
std::pair<long, long> memory_kb(int pid) {
  std::istringstream in(text_of(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  long pss = 0, own = 0;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = line.substr(0, colon);
    if (key == "Pss") pss = std::stol(line.substr(colon + 1));
    if (key == "Private_Clean" || key == "Private_Dirty") own += std::stol(line.substr(colon + 1));
  }
  return {pss, own};
}

std::string role_of(const std::string& comm) {
  if (comm.rfind("WebKitWebProces", 0) == 0) return "web";
  if (comm.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return {};
}

}  // namespace

DemoBenchWindow::DemoBenchWindow(const fs::path& dir) : dir_(dir) {}

DemoBenchWindow::~DemoBenchWindow() {
  app_.reset();
  if (service_) {
    service_->terminate();
    service_->wait(std::chrono::seconds(5));
  }
  ::unsetenv("KR_RUREVARAV_URL");
}

bool DemoBenchWindow::open(const DemoConfig& config) {
  picture_width_ = config.width;
  std::vector<std::string> argv{KR_DEMO_SERVICE, "--width", std::to_string(config.width), "--height",
                                std::to_string(config.height), "--fps", std::to_string(config.fps)};
  if (!config.code_host.empty()) {
    argv.emplace_back("--code-host");
    argv.push_back(config.code_host);
  }
  service_.emplace(argv, std::map<std::string, std::optional<std::string>>{}, dir_);
  for (int i = 0; i < 400 && service_->out().find("sign in as") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  url_ = line_after(service_->out(), "conductor ");
  if (url_.empty()) {
    fmt::print(stderr, "demo service did not start: {}\n", service_->err());
    return false;
  }
  auto retargeted = testing::PageForConductor::make(web::embedded_assets(), state::default_rurevarav_url(), url_);
  if (!retargeted) {
    fmt::print(stderr, "{}\n", retargeted.error().chain());
    return false;
  }
  page_assets_.emplace(std::move(*retargeted));
  ::setenv("KR_RUREVARAV_URL", url_.c_str(), 1);
  const app::AppContext context = app::build_app_context(page_assets_->assets());
  window_title_ = context.config.product_name;
  shell::ShellConfig shell_config;
  shell_config.product_name = context.config.product_name;
  shell_config.version = context.config.version_text;
  shell_config.window = context.main_window();
  shell_config.assets = context.assets;
  shell_config.connect_urls = app::page_connect_urls(url_);
  auto created = shell::Shell::create(std::move(shell_config));
  if (!created) {
    fmt::print(stderr, "{}\n", created.error().chain());
    return false;
  }
  app_ = std::move(*created);
  app_->on_command([this](shell::InvokeRequest& r) { return registry_.dispatch(r); });
  app_->on_setup([this](shell::Shell& s) {
    services_ = app::install_commands(
        s, registry_,
        {.env = state::StateEnv{.config_dir = [dir = dir_] { return Result<fs::path>(boost::system::in_place_value, dir); },
                                .secrets = std::make_shared<platform::testing::FakeSecretStore>()},
         .runtime = runtime_.executor()});
  });
  if (!ShellPeer::start(*app_) || !ShellPeer::wait_for_page(*app_)) {
    fmt::print(stderr, "the window did not open\n");
    return false;
  }
  return page(R"(
    await until('the sign-in form', () => q('#email') && q('#password'), 30000);
    fill(q('#email'), 'demo@kestrova.test');
    fill(q('#password'), 'demo-password');
    q('[data-testid="auth-submit"]').click();
    await until('the devices page', () => location.pathname === '/app/devices', 30000);)")
      .has_value();
}

bool DemoBenchWindow::connect() {
  return page(R"(
    const row = await until('"Demo host"', () => [...document.querySelectorAll('[data-testid="device-row"]')]
      .find((r) => q('[data-testid="row-name"]', r)?.textContent.trim() === 'Demo host'), 30000);
    const connect = button('Connect', row);
    await until('Connect enabled', () => !connect.disabled, 30000);
    connect.click();
    await until('the session page', () => location.pathname === '/app/sessions' && canvas(), 30000);
    await until('the first picture', () => canvas().width > 0, 30000);
    await until('the direct path', () => button('P2P', toolbar()), 30000);)")
      .has_value();
}

bool DemoBenchWindow::connect_by_code(const std::string& code) {
  return page(fmt::format("const code = {};", json(code).dump()) + R"(
    button('Connect by code').click();
    const field = await until('the code dialog', () => q('#session-code'), 30000);
    fill(field, code);
    fill(q('#session-password'), 'demo');
    const go = q('button[type="submit"][form="code-dialog-form"]');
    await until('Connect enabled', () => !go.disabled, 10000);
    go.click();
    await until('two connected tabs', () => [...document.querySelectorAll('[role="tab"]')].length === 2 &&
      button('Files', toolbar())?.disabled === false, 60000);)")
      .has_value();
}

void DemoBenchWindow::spin(std::chrono::milliseconds how_long) {
  ShellPeer::run_until(*app_, [] { return false; }, how_long);
}

std::optional<json> DemoBenchWindow::page(const std::string& body, std::chrono::seconds limit) {
  auto got = ShellPeer::evaluate(*app_, kPageHelpers + body, limit);
  if (!got) {
    fmt::print(stderr, "page: {}\n", got.error().chain());
    return std::nullopt;
  }
  return std::move(*got);
}

std::optional<PictureOnScreen> DemoBenchWindow::picture_on_screen() {
  auto rect = page(R"(
    const r = canvas().getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, ratio: window.devicePixelRatio };)");
  if (!rect) return std::nullopt;
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*app_);
  const double ratio = (*rect)["ratio"].get<double>();
  return PictureOnScreen{.x = page_x + (*rect)["left"].get<double>() * ratio,
                         .y = page_y + (*rect)["top"].get<double>() * ratio,
                         .scale = (*rect)["width"].get<double>() * ratio / picture_width_};
}

std::vector<std::pair<int, int>> DemoBenchWindow::toolbar_buttons_on_screen() {
  auto centres = page(R"(
    return { ratio: window.devicePixelRatio, points: [...toolbar().querySelectorAll('button')].filter(shown).map((b) => {
      const r = b.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }) };)");
  std::vector<std::pair<int, int>> out;
  if (!centres) return out;
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*app_);
  const double ratio = (*centres)["ratio"].get<double>();
  for (const auto& p : (*centres)["points"]) {
    out.emplace_back(page_x + static_cast<int>(p[0].get<double>() * ratio), page_y + static_cast<int>(p[1].get<double>() * ratio));
  }
  return out;
}

std::vector<ProcessUse> DemoBenchWindow::processes() const {
  std::map<int, Stat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto s = stat_of(std::stoi(name))) all.emplace(std::stoi(name), *s);
  }
  // This process's descendants (the web view's helpers may sit under a sandbox launcher).
  std::set<int> mine{static_cast<int>(::getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : all) {
      if (mine.contains(s.ppid) && mine.insert(pid).second) grew = true;
    }
  }
  std::map<std::string, ProcessUse> by_role;
  auto add = [&](const std::string& role, int pid) {
    auto& use = by_role[role];
    use.role = role;
    use.cpu_seconds += all.at(pid).cpu_seconds;
    const auto [pss, own] = memory_kb(pid);
    use.pss_kb += pss;
    use.private_kb += own;
  };
  add("viewer", static_cast<int>(::getpid()));
  for (int pid : mine) {
    if (const auto role = role_of(all.at(pid).comm); !role.empty()) add(role, pid);
  }
  if (service_ && all.contains(service_->pid())) add("demo host", service_->pid());
  std::vector<ProcessUse> out;
  for (const char* role : {"viewer", "web", "network", "demo host"}) {
    if (by_role.contains(role)) out.push_back(by_role[role]);
  }
  return out;
}

std::vector<ProcessShare> share_between(const std::vector<ProcessUse>& before, const std::vector<ProcessUse>& after,
                                        std::chrono::duration<double> span) {
  std::vector<ProcessShare> out;
  for (const auto& a : after) {
    double start = 0;
    for (const auto& b : before) {
      if (b.role == a.role) start = b.cpu_seconds;
    }
    out.push_back({a.role, 100.0 * (a.cpu_seconds - start) / span.count(), a.pss_kb});
  }
  return out;
}

CpuHog::CpuHog() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof(set), &set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof(one), &one);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

CpuHog::~CpuHog() {
  for (int pid : pids_) ::kill(pid, SIGKILL);
  for (int pid : pids_) ::waitpid(pid, nullptr, 0);
}

std::string machine_load() {
  std::istringstream in(text_of("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("load {} {} {}", one, five, fifteen);
}

}  // namespace kestrova::demo::bench
