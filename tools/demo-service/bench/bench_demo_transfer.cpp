// bench_demo_transfer: files moved as a user moves them (the shipped page in the real
// window, the session's file browser, Send) between this machine and the demo host on
// loopback: N MiB down and N MiB up, each compared whole (SHA-256 of both sides), then N MiB
// down while the host holds its pressure at 255 throughout. Prints MiB/s beside
// bench_quic's bulk figure from the same build, and for the first two each process's CPU
// share, the page's longest event-loop gap and glass-to-glass read off the screen at
// 1280x720 30 fps while the file moves. Run under scripts/with-test-session; the bound of
// every transfer is a minute without progress.
//
//   bench_demo_transfer [--mib 256]

#include "child_process.hpp"
#include "demo_bench_window.hpp"
#include "file_browser_transfer.hpp"
#include "pattern_file.hpp"
#include "screen_clock_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::demo::bench;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

std::string sent_figures(const std::string& what, std::uint64_t mib, const TransferFigures& f, const std::string& quic) {
  return fmt::format("{} {} MiB: {:.1f} MiB/s (bench_quic bulk: {})\n", what, mib, static_cast<double>(mib) / f.seconds(),
                     quic);
}

void print_figures(const std::string& what, std::uint64_t mib, const TransferFigures& f, const std::string& quic,
                   const std::vector<ClockReading>& clock) {
  std::string cpu;
  for (const auto& s : f.cpu) cpu += fmt::format("{}{} {:.0f}%", cpu.empty() ? "" : ", ", s.role, s.cpu_percent);
  fmt::print("{}", sent_figures(what, mib, f, quic));
  fmt::print("{} CPU (% of one core): {}\n", what, cpu);
  fmt::print("{} longest page event-loop gap: {:.0f} ms (timer due every {} ms)\n", what, f.longest_gap_ms,
             TransferFigures::kTickMs);
  fmt::print("{} glass-to-glass at 1280x720 30 fps: {}\n", what,
             latency_summary(latencies_between(clock, f.sent_ms, f.done_ms)));
  std::fflush(stdout);
}

// A failed transfer with what the demo service said last, which names the host's side.
int failed(DemoBenchWindow& window, const Error& error) {
  const auto out = window.service().out();
  auto from = out.size();
  for (int lines = 0; lines < 12 && from > 0; ++lines) from = out.rfind('\n', from - 1);
  fmt::print(stderr, "{}\nthe demo service's last lines:\n{}\n", error.chain(), out.substr(from == std::string::npos ? 0 : from));
  return 1;
}

// The whole file arrived as it was sent.
bool same_file(const std::string& what, const std::string& sent_sha, const fs::path& arrived) {
  const auto got = sha256_of_file(arrived);
  if (!got) {
    fmt::print(stderr, "{}: {}\n", what, got.error().chain());
    return false;
  }
  if (*got != sent_sha) fmt::print(stderr, "{}: {} differs from what was sent\n", what, arrived.string());
  return *got == sent_sha;
}

// N MiB down and N MiB up, with the screen's clock read throughout.
int run_both_ways(const char* self, std::uint64_t mib, const std::string& quic, const fs::path& dir) {
  DemoBenchWindow window(dir);
  if (!window.open(DemoConfig{}) || !window.connect()) return 1;
  const fs::path host_folder = demo::testing::line_after(window.service().out(), "host files in ");
  fs::create_directories(dir / "down");
  fs::create_directories(dir / "up");
  const auto down_sha = write_pattern_file(host_folder / "down.bin", mib * kMiB, 0x9e3779b97f4a7c15);
  const auto up_sha = write_pattern_file(dir / "up" / "up.bin", mib * kMiB, 0xd1b54a32d192ed03);
  if (!down_sha || !up_sha) {
    fmt::print(stderr, "{}\n", (down_sha ? up_sha.error() : down_sha.error()).chain());
    return 1;
  }
  window.spin(std::chrono::seconds(3));
  const auto at = window.picture_on_screen();
  if (!at) return 1;
  app::testing::ChildProcess reader({self, "--read-clock", fmt::format("{:.2f}", at->x), fmt::format("{:.2f}", at->y),
                                     fmt::format("{:.4f}", at->scale), std::to_string(DemoConfig{}.height)},
                                    {}, dir);
  window.spin(std::chrono::seconds(2));

  const auto down = transfer_through_file_browser(
      window, {.direction = Direction::Download, .name = "down.bin", .local_folder = dir / "down",
               .host_folder = host_folder, .bytes = mib * kMiB});
  if (!down) return failed(window, down.error());
  window.spin(std::chrono::seconds(2));
  const auto up = transfer_through_file_browser(
      window, {.direction = Direction::Upload, .name = "up.bin", .local_folder = dir / "up",
               .host_folder = host_folder, .bytes = mib * kMiB});
  if (!up) return failed(window, up.error());
  reader.terminate();
  reader.wait(std::chrono::seconds(5));
  const auto clock = clock_readings(reader.out());
  print_figures("download", mib, *down, quic, clock);
  print_figures("upload", mib, *up, quic, clock);
  const bool down_whole = same_file("download", *down_sha, dir / "down" / "down.bin");
  const bool up_whole = same_file("upload", *up_sha, host_folder / "up.bin");
  return down_whole && up_whole ? 0 : 1;
}

// N MiB down from a host that reports full pressure all the time.
int run_pressed(std::uint64_t mib, const std::string& quic, const fs::path& dir) {
  DemoBenchWindow window(dir);
  if (!window.open(DemoConfig{.service_options = {"--hold-file-pressure"}}) || !window.connect()) return 1;
  const fs::path host_folder = demo::testing::line_after(window.service().out(), "host files in ");
  fs::create_directories(dir / "down");
  const auto sha = write_pattern_file(host_folder / "pressed.bin", mib * kMiB, 0x2545f4914f6cdd1d);
  if (!sha) {
    fmt::print(stderr, "{}\n", sha.error().chain());
    return 1;
  }
  const auto down = transfer_through_file_browser(
      window, {.direction = Direction::Download, .name = "pressed.bin", .local_folder = dir / "down",
               .host_folder = host_folder, .bytes = mib * kMiB});
  if (!down) return failed(window, down.error());
  if (window.service().out().find("host: pressure 255") == std::string::npos) {
    fmt::print(stderr, "the demo host never reported pressure 255\n");
    return 1;
  }
  fmt::print("{}", sent_figures("download at pressure 255", mib, *down, quic));
  std::fflush(stdout);
  return same_file("download at pressure 255", *sha, dir / "down" / "pressed.bin") ? 0 : 1;
}

// bench_quic's bulk figure from the same build folder, as "… MiB/s", or "none" after
// saying why.
std::string quic_bulk(const fs::path& dir, const char* self) {
  const fs::path quic = fs::path(self).parent_path() / "bench_quic";
  if (!fs::exists(quic)) {
    fmt::print(stderr, "{} is not built\n", quic.string());
    return "none";
  }
  app::testing::ChildProcess run({quic.string(), "--benchmark_filter=^BM_QuicBulk/", "--benchmark_format=json"}, {}, dir);
  if (!run.wait(std::chrono::minutes(2))) {
    run.terminate();
    run.wait(std::chrono::seconds(5));
    fmt::print(stderr, "bench_quic did not finish within two minutes\n");
    return "none";
  }
  const auto out = nlohmann::json::parse(run.out(), nullptr, false);
  if (out.is_discarded() || !out.contains("benchmarks") || out["benchmarks"].empty()) {
    fmt::print(stderr, "bench_quic gave no bulk figure: {}\n", run.err());
    return "none";
  }
  return fmt::format("{:.1f} MiB/s", out["benchmarks"][0]["bytes_per_second"].get<double>() / kMiB);
}

int run(const char* self, const std::string& part, std::uint64_t mib, const std::string& quic) {
  const fs::path dir = demo::testing::make_temp_dir(fs::temp_directory_path(), "kr-bench-transfer-");
  if (dir.empty()) return 1;
  const int rc = part == "pressed" ? run_pressed(mib, quic, dir) : run_both_ways(self, mib, quic, dir);
  fs::remove_all(dir);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--read-clock") == 0) return read_screen_clock(argc - 2, argv + 2);
  std::uint64_t mib = 256;
  std::string part, quic;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      mib = std::strtoull(argv[i + 1], nullptr, 10);
      if (mib == 0 || mib > 4096) return 2;
    } else if (std::strcmp(argv[i], "--part") == 0) {
      part = argv[i + 1];
    } else if (std::strcmp(argv[i], "--quic") == 0) {
      quic = argv[i + 1];
    } else {
      fmt::print(stderr, "usage: {} [--mib 256]\n", argv[0]);
      return 2;
    }
  }
  if (!part.empty()) return run(argv[0], part, mib, quic);

  // One window per process: each part runs in a fresh one, after the QUIC figure.
  const fs::path dir = demo::testing::make_temp_dir(fs::temp_directory_path(), "kr-bench-quic-");
  if (dir.empty()) return 1;
  quic = quic_bulk(dir, argv[0]);
  fs::remove_all(dir);
  int rc = 0;
  for (const char* each : {"both", "pressed"}) {
    const auto command = fmt::format("'{}' --mib {} --part {} --quic '{}'", argv[0], mib, each, quic);
    if (std::system(command.c_str()) != 0) rc = 1;
  }
  return rc;
}
