// bench_demo_soak: ten minutes of a session as a user has it, in the shipped window
// against the demo service at 1280x720 30 fps: two sessions (the second by session code),
// and every few seconds the connection panel and the file browser opened and closed, the
// tabs switched and the pointer moved over the toolbar; minutes 5 to 7 under a busy loop
// on every CPU this process may use. Prints each process's PSS every minute, what the
// first opening of the connection panel cost, and the growth from minute 2 to the end
// (PSS, and the pages private to each process, which other programs on the machine do
// not move).
// Run under scripts/with-test-session, pinned (taskset) away from other work.
//
//   bench_demo_soak [--minutes 10]
//   bench_demo_soak --each 20    each interaction alone, 20 times, and its growth

#include "demo_bench_window.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::demo::bench;

namespace {

constexpr const char* kCode = "123456789";

long app_kb(const std::vector<ProcessUse>& all, long ProcessUse::*field) {
  long sum = 0;
  for (const auto& p : all) {
    if (p.role != "demo host") sum += p.*field;
  }
  return sum;
}

// PSS/private MB per process, and the app's (viewer, web, network) together.
std::string pss_line(const std::vector<ProcessUse>& all) {
  std::string line;
  for (const auto& p : all) line += fmt::format(" {} {:.0f}/{:.0f};", p.role, p.pss_kb / 1024.0, p.private_kb / 1024.0);
  return line + fmt::format(" app {:.0f}/{:.0f} MB", app_kb(all, &ProcessUse::pss_kb) / 1024.0,
                            app_kb(all, &ProcessUse::private_kb) / 1024.0);
}

bool toggle_panel(DemoBenchWindow& window) {
  return window
      .page(R"(
    labelled('Connection details', toolbar()).click();
    await until('the connection panel', () => q('[data-testid="connection-panel"]'), 20000);
    await sleep(500);
    labelled('Connection details', toolbar()).click();
    await until('the panel closed', () => !q('[data-testid="connection-panel"]'), 20000);)")
      .has_value();
}

bool toggle_files(DemoBenchWindow& window) {
  return window
      .page(R"(
    button('Files', toolbar()).click();
    await until('the file browser', () => q('[data-testid="file-browser"]'), 20000);
    await sleep(1000);
    q('[data-testid="file-browser"] button[aria-label="Close"]').click();
    await until('the file browser closed', () => !q('[data-testid="file-browser"]'), 20000);)")
      .has_value();
}

bool switch_tab(DemoBenchWindow& window) {
  return window
      .page(R"(
    const other = await until('the other tab', () => [...document.querySelectorAll('[role="tab"]')]
      .find((t) => t.getAttribute('aria-selected') === 'false'), 20000);
    other.click();
    await until('the other tab active', () => other.getAttribute('aria-selected') === 'true', 20000);)")
      .has_value();
}

bool hover_toolbar(DemoBenchWindow& window, Display* x) {
  const auto points = window.toolbar_buttons_on_screen();
  for (const auto& [px, py] : points) {
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
    window.spin(std::chrono::milliseconds(150));
  }
  return !points.empty();
}

// One round of what a user does; false when the page did not answer.
bool interact(DemoBenchWindow& window, Display* x, int round) {
  if (!toggle_panel(window)) return false;
  window.spin(std::chrono::seconds(1));
  if (round % 2 == 0) {
    if (!toggle_files(window)) return false;
    window.spin(std::chrono::seconds(1));
  }
  return hover_toolbar(window, x) && switch_tab(window);
}

// Each interaction alone, again and again, against as long a time with none: what each
// adds to the app's private memory.
void each_alone(DemoBenchWindow& window, Display* x, int times) {
  const std::vector<std::pair<std::string, std::function<bool()>>> kinds{
      {"nothing", [] { return true; }},
      {"connection panel", [&] { return toggle_panel(window); }},
      {"file browser", [&] { return toggle_files(window); }},
      {"tab switch", [&] { return switch_tab(window); }},
      {"toolbar hover", [&] { return hover_toolbar(window, x); }},
  };
  for (const auto& [name, act] : kinds) {
    const auto before = window.processes();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
      if (!act()) return;
      window.spin(std::chrono::seconds(1));
    }
    window.spin(std::chrono::seconds(3));
    const auto after = window.processes();
    std::string line;
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
      line += fmt::format(" {} {:+.1f};", after[i].role, (after[i].private_kb - before[i].private_kb) / 1024.0);
    }
    fmt::print("{:>16} x{} in {:.0f} s: private MB{}\n", name, times,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), line);
    std::fflush(stdout);
  }
}

// The minutes of interaction, PSS every minute; 1 when the page stopped answering.
int soak(DemoBenchWindow& window, Display* x, int minutes) {
  int rc = 0;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CpuHog> hog;
  long at_minute_2 = 0, last = 0, own_at_minute_2 = 0, own_last = 0;
  int round = 0;
  for (int minute = 0; minute <= minutes; ++minute) {
    const auto all = window.processes();
    fmt::print("minute {:2}:{} ({}{})\n", minute, pss_line(all), machine_load(), hog ? ", busy loops" : "");
    std::fflush(stdout);
    if (minute == 2) {
      at_minute_2 = app_kb(all, &ProcessUse::pss_kb);
      own_at_minute_2 = app_kb(all, &ProcessUse::private_kb);
    }
    last = app_kb(all, &ProcessUse::pss_kb);
    own_last = app_kb(all, &ProcessUse::private_kb);
    if (minute == minutes) break;
    if (minute == 5) hog = std::make_unique<CpuHog>();
    if (minute == 7) hog.reset();
    while (std::chrono::steady_clock::now() - start < std::chrono::minutes(minute + 1)) {
      if (!interact(window, x, round++)) {
        rc = 1;
        break;
      }
      window.spin(std::chrono::seconds(3));
    }
    if (rc != 0) break;
  }
  hog.reset();
  fmt::print("app growth from minute 2 to the end: PSS {:+.0f} MB, private {:+.0f} MB, over {} rounds of interaction\n",
             (last - at_minute_2) / 1024.0, (own_last - own_at_minute_2) / 1024.0, round);
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 10, each = 0;
  if (argc == 3 && std::strcmp(argv[1], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--each") == 0) each = std::max(1, std::atoi(argv[2]));
  const fs::path dir = kestrova::demo::testing::make_temp_dir(fs::temp_directory_path(), "kr-bench-soak-");
  if (dir.empty()) return 1;
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!x) return 1;
  int rc = 0;
  {
    DemoBenchWindow window(dir);
    if (!window.open({.code_host = kCode}) || !window.connect()) return 1;
    window.spin(std::chrono::seconds(3));

    // The first opening of the connection panel, alone.
    const auto before_panel = window.processes();
    if (!window.page(R"(labelled('Connection details', toolbar()).click();
        await until('the connection panel', () => q('[data-testid="connection-panel"]'), 20000);)")) {
      return 1;
    }
    window.spin(std::chrono::seconds(3));
    const auto panel_open = window.processes();
    if (!window.page(R"(labelled('Connection details', toolbar()).click();
        await until('the panel closed', () => !q('[data-testid="connection-panel"]'), 20000);)")) {
      return 1;
    }
    window.spin(std::chrono::seconds(3));
    const auto panel_closed = window.processes();
    fmt::print("connection panel: before{}\n  open{}\n  closed{}\n", pss_line(before_panel), pss_line(panel_open),
               pss_line(panel_closed));

    if (!window.connect_by_code(kCode)) return 1;
    if (each > 0) {
      each_alone(window, x.get(), each);
    } else {
      rc = soak(window, x.get(), minutes);
    }
  }
  fs::remove_all(dir);
  return rc;
}
