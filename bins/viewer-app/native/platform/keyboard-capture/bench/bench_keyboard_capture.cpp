// Key press at the keyboard (an XTest press, as the X server delivers it) to the event
// on the session's input queue, through the keyboard grab: p50 and p99 in microseconds.
// Runs under the test session's X server:
//   scripts/with-test-session build/bench/bench_keyboard_capture

#include "kestrova/keyboard_capture/keyboard_capture.hpp"
#include "../tests/xtest_typist.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void KeyPressToInputQueue(benchmark::State& state) {
  keyboard_capture::testing::XTestTypist typist;
  if (!typist.ok()) {
    state.SkipWithError("no X display");
    return;
  }
  std::atomic<std::int64_t> arrived{0};
  keyboard_capture::KeyboardCapture capture(
      [&](std::string_view, proto::InputEvent) {
        arrived.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        return true;
      },
      [](bool) {});
  if (!capture.install("bench")) {
    state.SkipWithError("capture did not start");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    arrived = 0;
    const auto start = Clock::now();
    typist.press_keycode(38, true);  // A
    while (arrived.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    micros.push_back(static_cast<double>(arrived - start.time_since_epoch().count()) / 1000.0);
    // The release is not measured.
    arrived = 0;
    typist.press_keycode(38, false);
    while (arrived.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  }
  state.counters["p50_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(KeyPressToInputQueue)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
