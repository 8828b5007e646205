// bench_demo_window: the product as a user runs it (the shipped page in the real window,
// signed in through its form, connected to "Demo host" and moved onto the direct path),
// at 1280x720 30 fps and 1920x1080 60 fps. Glass-to-glass is read off the X screen: the
// demo picture's clock is grabbed as it changes and compared with the wall clock. Reports
// it quiet and with a busy loop on every CPU this process may use, how soon the picture is
// current again after the loops stop, pictures painted per second, and each process's CPU
// share and PSS. Run under scripts/with-test-session, pinned (taskset) away from other work.
//
//   bench_demo_window [--only 1280x720@30] [--seconds 20]

#include "demo_bench_window.hpp"
#include "screen_clock_reader.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::demo::bench;

namespace {

using Clock = std::chrono::system_clock;

long wall_ms() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

void print_shares(const std::string& what, const std::vector<ProcessShare>& shares) {
  double cpu = 0;
  long pss = 0;
  std::string each;
  for (const auto& s : shares) {
    each += fmt::format("  {} {:.0f}% {:.0f} MB;", s.role, s.cpu_percent, s.pss_kb / 1024.0);
    if (s.role != "demo host") {
      cpu += s.cpu_percent;
      pss += s.pss_kb;
    }
  }
  fmt::print("  {}:{} app (viewer+web+network) {:.0f}% {:.0f} MB\n", what, each, cpu, pss / 1024.0);
}

int run_one(const char* self, const DemoConfig& config, int seconds) {
  const fs::path dir = kestrova::demo::testing::make_temp_dir(fs::temp_directory_path(), "kr-bench-demo-");
  if (dir.empty()) return 1;
  int rc = 0;
  {
    DemoBenchWindow window(dir);
    if (!window.open(config) || !window.connect()) return 1;
    window.spin(std::chrono::seconds(3));
    const auto at = window.picture_on_screen();
    if (!at) return 1;
    app::testing::ChildProcess reader({self, "--read-clock", fmt::format("{:.2f}", at->x), fmt::format("{:.2f}", at->y),
                                       fmt::format("{:.4f}", at->scale), std::to_string(config.height)},
                                      {}, dir);
    window.spin(std::chrono::seconds(2));
    const auto span = std::chrono::seconds(seconds);

    const std::string load_before = machine_load();
    const long quiet_from = wall_ms();
    const auto before = window.processes();
    window.spin(span);
    const auto after = window.processes();
    const long quiet_to = wall_ms();

    long hog_from = 0, hog_to = 0;
    std::size_t loops = 0;
    std::vector<ProcessShare> hogged_shares;
    {
      CpuHog hog;
      loops = hog.loops();
      hog_from = wall_ms();
      const auto hog_before = window.processes();
      window.spin(span);
      hogged_shares = share_between(hog_before, window.processes(), span);
      hog_to = wall_ms();
    }
    window.spin(std::chrono::seconds(5));
    const long end = wall_ms();
    reader.terminate();
    reader.wait(std::chrono::seconds(5));

    const auto all = clock_readings(reader.out());
    const auto quiet = latencies_between(all, quiet_from, quiet_to);
    const auto hogged = latencies_between(all, hog_from, hog_to);
    // Current again: the first picture after the loops stop that is no later than the
    // quiet run's p99.
    long current_after = -1;
    for (const auto& r : all) {
      if (r.seen_ms >= hog_to && r.seen_ms < end && r.latency_ms <= percentile(quiet, 0.99)) {
        current_after = r.seen_ms - hog_to;
        break;
      }
    }
    fmt::print("{}x{} at {} fps ({} before, {} after)\n", config.width, config.height, config.fps, load_before,
               machine_load());
    fmt::print("  glass-to-glass, quiet: {}\n", latency_summary(quiet));
    fmt::print("  pictures painted, quiet: {:.1f} per second\n",
               static_cast<double>(quiet.size()) / std::chrono::duration<double>(span).count());
    print_shares("CPU (% of a core) and PSS, quiet", share_between(before, after, span));
    fmt::print("  glass-to-glass, {} busy loops: {}\n", loops, latency_summary(hogged));
    fmt::print("  pictures painted, busy loops: {:.1f} per second\n",
               static_cast<double>(hogged.size()) / std::chrono::duration<double>(span).count());
    print_shares("CPU and PSS, busy loops", hogged_shares);
    fmt::print("  current again {} ms after the busy loops stopped\n", current_after);
    // Each one after the first is the page dropping frames that it could not decode in time.
    const auto out = window.service().out();
    std::size_t asked = 0;
    for (auto at = out.find("host: keyframe requested"); at != std::string::npos;
         at = out.find("host: keyframe requested", at + 1)) {
      ++asked;
    }
    fmt::print("  key frames asked for: {}\n", asked);
    // Printed before the teardown, so that the figures stand whatever it does.
    std::fflush(stdout);
    if (quiet.empty()) rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}

std::optional<DemoConfig> parse_config(const std::string& text) {
  DemoConfig c;
  if (std::sscanf(text.c_str(), "%dx%d@%d", &c.width, &c.height, &c.fps) != 3) return std::nullopt;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--read-clock") == 0) return read_screen_clock(argc - 2, argv + 2);
  std::vector<DemoConfig> configs{{1280, 720, 30}, {1920, 1080, 60}};
  int seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--only") == 0) {
      const auto one = parse_config(argv[i + 1]);
      if (!one) return 2;
      configs = {*one};
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::max(1, std::atoi(argv[i + 1]));
    } else {
      return 2;
    }
  }
  // One window per process: each configuration runs in a fresh one.
  if (configs.size() > 1) {
    int rc = 0;
    for (const auto& c : configs) {
      const auto command = fmt::format("'{}' --only {}x{}@{} --seconds {}", argv[0], c.width, c.height, c.fps, seconds);
      if (std::system(command.c_str()) != 0) rc = 1;
    }
    return rc;
  }
  return run_one(argv[0], configs.front(), seconds);
}
