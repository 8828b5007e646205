#pragma once
// The product as a user runs it, for the demo benchmarks: the demo service in a child
// process, and in this process the real core and the shipped page in the real window,
// signed in through the page's own form. Also what the benchmarks read about the
// processes (CPU time and PSS) and where the demo picture's clock is on the screen.

#include "child_process.hpp"
#include "demo_window_support.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::demo::bench {

struct DemoConfig {
  int width = 1280;
  int height = 720;
  int fps = 30;
  // A second demo host under this session code, when not empty.
  std::string code_host{};
  // More of the demo service's options, as its command line takes them.
  std::vector<std::string> service_options{};
};

// One of the product's processes as /proc tells it.
struct ProcessUse {
  std::string role;  // "viewer", "web", "network", "demo host"
  double cpu_seconds = 0;
  long pss_kb = 0;
  // Pages no other process maps: unlike PSS, not moved by what else runs on the machine.
  long private_kb = 0;
};

// Where the demo picture is on the screen: root-window pixels of its top-left corner and
// screen pixels per picture pixel.
struct PictureOnScreen {
  double x = 0, y = 0, scale = 1;
};

class DemoBenchWindow {
 public:
  explicit DemoBenchWindow(const std::filesystem::path& dir);
  ~DemoBenchWindow();

  // Starts the service and the window and signs in; false after printing why.
  bool open(const DemoConfig& config);
  // Connects to "Demo host" and waits for the moving picture and the direct path;
  // `tab` names the session for later scripts.
  bool connect();
  // Opens a second session, to the service's code host, through "Connect by code".
  bool connect_by_code(const std::string& code);
  // Runs the window's loop for a while.
  void spin(std::chrono::milliseconds how_long);
  // The body of an async function in the page (with the helpers of demo_bench_window.cpp).
  std::optional<nlohmann::json> page(const std::string& body, std::chrono::seconds limit = std::chrono::seconds(60));
  std::optional<PictureOnScreen> picture_on_screen();
  // Screen points (root-window pixels) over each of the session toolbar's buttons.
  std::vector<std::pair<int, int>> toolbar_buttons_on_screen();

  // This process, its web view's processes and the demo service.
  std::vector<ProcessUse> processes() const;
  app::testing::ChildProcess& service() { return *service_; }

 private:
  std::filesystem::path dir_;
  std::optional<app::testing::ChildProcess> service_;
  std::string url_;
  testing::DemoApp app_;
  int picture_width_ = 0;
};

// Samples taken over a span of time, per role: CPU share (percent of one core) and the
// PSS at the end.
struct ProcessShare {
  std::string role;
  double cpu_percent = 0;
  long pss_kb = 0;
};
std::vector<ProcessShare> share_between(const std::vector<ProcessUse>& before, const std::vector<ProcessUse>& after,
                                        std::chrono::duration<double> span);

// One busy loop per CPU this process may run on, as child processes, until stopped.
class CpuHog {
 public:
  CpuHog();
  ~CpuHog();
  CpuHog(const CpuHog&) = delete;
  CpuHog& operator=(const CpuHog&) = delete;
  std::size_t loops() const { return pids_.size(); }

 private:
  std::vector<int> pids_;
};

// "load average" figures of the machine now.
std::string machine_load();

}  // namespace kestrova::demo::bench
