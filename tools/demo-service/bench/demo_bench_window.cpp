/*
 * Starts the demo service as a child process, opens the shipped window in this process, and drives
 * the page by evaluating scripts in it. The order matters: open() starts the service, takes the
 * address from its output and signs in, connect() needs that signed-in page, and connect_by_code()
 * needs the tab that connect() made. Measurement goes through /proc: processes() takes a snapshot
 * of running totals, and share_between() turns two snapshots into percentages. CpuHog is
 * independent of the window and loads the CPUs for as long as it lives.
 */
#include "demo_bench_window.hpp"

#include "kestrova/shell/testing/shell_peer.hpp"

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

// page() puts these in front of every script. Both lookups take only elements that pass shown, so
// with two tabs open a hidden match is passed over.
const std::string kPageHelpers = std::string(testing::kPageBasics) + R"(
  const labelled = (label, root = document) => [...root.querySelectorAll(`button[aria-label="${label}"]`)].find(shown);
  const canvas = () => [...document.querySelectorAll('[data-testid="session-canvas"]')].find(shown);
)";

using testing::line_after;
using testing::read_file;

// utime + stime of a process, in seconds; its parent; its short name.
struct Stat {
  int ppid = 0;
  std::string comm;
  // A total since the process started, so only the difference of two readings says anything about
  // a span.
  double cpu_seconds = 0;
};

// The name may itself hold spaces or parentheses, so it runs from the first '(' to the last ')'.
// Text without both gives nullopt.
std::optional<Stat> stat_of(int pid) {
  const auto text = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat s;
  s.comm = text.substr(open + 1, close - open - 1);
  // Skipping ") " makes the state fields[0], so fields[i] is field i + 3 of the line. With 100
  // ticks a second, utime 250 and stime 50 give 3.0 seconds.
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
  std::istringstream in(read_file(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  long pss = 0, own = 0;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Whole keys are compared, so Pss_Anon and its like are not added to Pss. stol skips the
    // padding and stops before "kB".
    const auto key = line.substr(0, colon);
    if (key == "Pss") pss = std::stol(line.substr(colon + 1));
    if (key == "Private_Clean" || key == "Private_Dirty") own += std::stol(line.substr(colon + 1));
  }
  return {pss, own};
}

// The kernel keeps 15 characters of a process name, hence the cut-off spellings. An empty result
// means that the process is not counted.
std::string role_of(const std::string& comm) {
  if (comm.rfind("WebKitWebProces", 0) == 0) return "web";
  if (comm.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return {};
}

}  // namespace

DemoBenchWindow::DemoBenchWindow(const fs::path& dir) : dir_(dir) {}

// The window goes first, so the page is gone before the service it talks to is stopped.
DemoBenchWindow::~DemoBenchWindow() {
  app_.window.reset();
  if (service_) {
    service_->terminate();
    service_->wait(std::chrono::seconds(5));
  }
}

bool DemoBenchWindow::open(const DemoConfig& config) {
  // Kept for picture_on_screen(), which divides by it to get the scale.
  picture_width_ = config.width;
  std::vector<std::string> argv{KR_DEMO_SERVICE, "--width", std::to_string(config.width), "--height",
                                std::to_string(config.height), "--fps", std::to_string(config.fps)};
  if (!config.code_host.empty()) {
    argv.emplace_back("--code-host");
    argv.push_back(config.code_host);
  }
  argv.insert(argv.end(), config.service_options.begin(), config.service_options.end());
  service_.emplace(argv, std::map<std::string, std::optional<std::string>>{}, dir_);
  testing::wait_for_output(*service_, "sign in as", std::chrono::seconds(10));
  url_ = line_after(service_->out(), "conductor ");
  if (url_.empty()) {
    fmt::print(stderr, "demo service did not start: {}\n", service_->err());
    return false;
  }
  if (auto created = app_.create(url_, dir_); !created) {
    fmt::print(stderr, "{}\n", created.error().chain());
    return false;
  }
  if (!ShellPeer::start(*app_.window) || !ShellPeer::wait_for_page(*app_.window)) {
    fmt::print(stderr, "the window did not open\n");
    return false;
  }
  return page(testing::sign_in_script(30000, 30000)).has_value();
}

bool DemoBenchWindow::connect() {
  return page(testing::connect_script(30000, 30000, 30000) + R"(
    await until('the first picture', () => canvas().width > 0, 30000);
    await until('the direct path', () => button('P2P', toolbar()), 30000);)")
      .has_value();
}

bool DemoBenchWindow::connect_by_code(const std::string& code) {
  // dump() turns the code into a quoted, escaped script literal. The rest is appended outside
  // fmt::format because its braces would be read as format fields. The final wait wants exactly
  // two tabs, so one session must already be open.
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
  // The condition is never true, so the window's loop runs for the full time; a plain sleep would
  // leave the window unserved.
  ShellPeer::run_until(*app_.window, [] { return false; }, how_long);
}

// A script that returns nothing still yields a value, which is why callers test has_value() for
// success and not the content.
std::optional<json> DemoBenchWindow::page(const std::string& body, std::chrono::seconds limit) {
  auto got = ShellPeer::evaluate(*app_.window, kPageHelpers + body, limit);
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
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*app_.window);
  const double ratio = (*rect)["ratio"].get<double>();
  // The page reports CSS pixels; the ratio turns them into screen pixels, while the page's origin
  // is added unscaled. A 1280 wide picture shown 960 CSS pixels wide has scale 0.75 at ratio 1 and
  // 1.5 at ratio 2.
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
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*app_.window);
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
  // Repeats until a pass adds nothing, because the map is in pid order and a child can have a
  // lower pid than its parent: child 40 of parent 900 is found only in the pass after 900 joined.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : all) {
      if (mine.contains(s.ppid) && mine.insert(pid).second) grew = true;
    }
  }
  std::map<std::string, ProcessUse> by_role;
  // Adds up, so several web processes appear as one "web" entry.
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
  // Looked up by pid, since role_of() does not know its name; children of the service are not
  // included.
  if (service_ && all.contains(service_->pid())) add("demo host", service_->pid());
  std::vector<ProcessUse> out;
  // Fixes the order of the result. A role with no process is left out, so entries should be
  // matched by role, not by index.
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
    // CPU from 12 to 15 seconds over a 20 second span is 15% of one core, and several busy threads
    // can pass 100%. A role missing from before counts from zero. The memory is the later reading,
    // not a difference.
    out.push_back({a.role, 100.0 * (a.cpu_seconds - start) / span.count(), a.pss_kb});
  }
  return out;
}

CpuHog::CpuHog() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof(set), &set);
  // Only CPUs in this process's affinity mask get a loop, so a run under taskset loads just its
  // own CPUs. A failed fork leaves that CPU without one.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof(one), &one);
      // volatile keeps the compiler from dropping the loop. The child never leaves it, so it
      // cannot run on into the parent's code.
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

CpuHog::~CpuHog() {
  // All are killed before any is waited for, so the load ends at nearly one moment; waitpid then
  // clears the zombies.
  for (int pid : pids_) ::kill(pid, SIGKILL);
  for (int pid : pids_) ::waitpid(pid, nullptr, 0);
}

std::string machine_load() {
  std::istringstream in(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("load {} {} {}", one, five, fifteen);
}

}  // namespace kestrova::demo::bench
