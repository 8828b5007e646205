// bench_clipboard_poll: one tick of a session's clipboard poll against the real GTK
// clipboard, with a 3840x2160 image put there by another application (xclip). Needs an
// X server:
//   scripts/with-test-session build/bench/bench_clipboard_poll
//
// NewImage: a fresh clipboard reader and poller each time: the PNG is decoded,
//   fingerprinted and encoded (the tick after the user copied a screenshot).
// UnchangedImage: the same reader and poller: the PNG is the one read before, its
//   pixels are copied, the fingerprint says "unchanged" and nothing is encoded (every
//   tick after that, while the user copies nothing new).
// HostImage: the image came from the host and this process owns the clipboard; every
//   tick reads it back from ourselves.
// Time is the tick's wall time as the poll task sees it. Counters:
//   main_stall_ms  the longest single main-loop dispatch during the tick: how long a
//                  page command arriving then would wait at worst;
//   main_busy_ms   main-thread time spent in dispatches during the tick;
//   png_mb         the size of the PNG sent (NewImage).

#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/clipboard_sync/clipboard_poll.hpp"
#include "kestrova/platform/gtk_clipboard_backend.hpp"
#include "kestrova/platform/testing/xclip.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace cs = kestrova::clipboard_sync;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWidth = 3840;
constexpr std::size_t kHeight = 2160;

// Something like a screenshot: flat panels, gradients and some text-like detail.
std::vector<std::uint8_t> screenshot_like() {
  std::vector<std::uint8_t> px(kWidth * kHeight * 4);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &px[(y * kWidth + x) * 4];
      const bool panel = (x / 480 + y / 270) % 3 == 0;
      const bool glyph = ((x * 7 + y * 3) % 11 == 0) && (y % 24 < 14);
      p[0] = panel ? 240 : static_cast<std::uint8_t>(x * 255 / kWidth);
      p[1] = panel ? 240 : static_cast<std::uint8_t>(y * 255 / kHeight);
      p[2] = glyph ? 20 : 200;
      p[3] = 255;
    }
  }
  return px;
}

struct World {
  std::shared_ptr<kestrova::platform::ClipboardBackend> backend;
  int xclip = -1;
  asio::io_context runtime;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread runtime_thread;
  std::shared_ptr<cs::ClipboardPolicyGate> gate = std::make_shared<cs::ClipboardPolicyGate>("bench");
  std::size_t png_bytes = 0;

  bool start() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    auto b = kestrova::platform::GtkClipboardBackend::create();
    if (!b) return false;
    backend = std::move(*b);
    const auto px = screenshot_like();
    auto png = kestrova::clipboard_image::encode_png(kWidth, kHeight, px);
    if (!png) return false;
    xclip = kestrova::platform::testing::offer_with_xclip({"-t", "image/png"}, std::string(png->begin(), png->end()),
                                                          std::chrono::seconds(30));
    if (xclip < 0) return false;
    gate->decide(true);
    work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(runtime.get_executor());
    runtime_thread = std::thread([this] { runtime.run(); });
    return true;
  }

  ~World() {
    work.reset();
    if (runtime_thread.joinable()) runtime_thread.join();
    kestrova::platform::testing::end_xclip(xclip);
  }

  cs::ClipboardPoller poller() {
    cs::PostToMain post = [](std::function<void()> job) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(job)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    };
    cs::ClipboardPollOutputs out{
        .send_input = [](kestrova::proto::InputEvent) { return true; },
        .send_file_op =
            [this](kestrova::proto::FileStreamClient m) {
              png_bytes = std::get<kestrova::proto::FileStreamClient::ClipboardImage>(m).png.size();
              return true;
            },
        .input_closed = [] { return false; },
    };
    return cs::ClipboardPoller({.clipboard = {post, backend}, .policy = gate}, out);
  }

  struct Tick {
    double wall_ms = 0;
    double stall_ms = 0;
    double busy_ms = 0;
  };

  // One tick on the runtime thread while this (main) thread turns the GTK loop.
  Tick tick(cs::ClipboardPoller& p) {
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    asio::co_spawn(runtime, p.tick(), [&](std::exception_ptr, bool) { done = true; });
    Tick t;
    while (!done) {
      const auto before = Clock::now();
      const bool dispatched = g_main_context_iteration(nullptr, FALSE);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      if (dispatched) {
        t.busy_ms += ms;
        t.stall_ms = std::max(t.stall_ms, ms);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    t.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return t;
  }
};

World* g_world = nullptr;

void report(benchmark::State& state, const std::vector<World::Tick>& ticks) {
  double stall = 0, busy = 0;
  for (const auto& t : ticks) {
    stall = std::max(stall, t.stall_ms);
    busy += t.busy_ms;
  }
  state.counters["main_stall_ms"] = stall;
  state.counters["main_busy_ms"] = ticks.empty() ? 0 : busy / static_cast<double>(ticks.size());
  state.counters["png_mb"] = static_cast<double>(g_world->png_bytes) / 1e6;
}

void NewImage(benchmark::State& state) {
  std::vector<World::Tick> ticks;
  for (auto _ : state) {
    g_world->backend = std::move(*kestrova::platform::GtkClipboardBackend::create());
    auto p = g_world->poller();
    ticks.push_back(g_world->tick(p));
    state.SetIterationTime(ticks.back().wall_ms / 1000);
  }
  report(state, ticks);
}
BENCHMARK(NewImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void UnchangedImage(benchmark::State& state) {
  auto p = g_world->poller();
  g_world->tick(p);
  std::vector<World::Tick> ticks;
  for (auto _ : state) {
    ticks.push_back(g_world->tick(p));
    state.SetIterationTime(ticks.back().wall_ms / 1000);
  }
  report(state, ticks);
}
BENCHMARK(UnchangedImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void HostImage(benchmark::State& state) {
  auto image = kestrova::clipboard_image::decode_png(
      kestrova::clipboard_image::encode_png(kWidth, kHeight, screenshot_like()).value());
  (void)g_world->backend->write_image(std::move(*image));
  auto p = g_world->poller();
  g_world->tick(p);
  std::vector<World::Tick> ticks;
  for (auto _ : state) {
    ticks.push_back(g_world->tick(p));
    state.SetIterationTime(ticks.back().wall_ms / 1000);
  }
  report(state, ticks);
}
BENCHMARK(HostImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  World world;
  if (!world.start()) {
    std::cerr << "bench_clipboard_poll: needs an X server with xclip (scripts/with-test-session)\n";
    return 1;
  }
  g_world = &world;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
