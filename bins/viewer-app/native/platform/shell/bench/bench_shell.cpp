// bench_shell: the page bridge in a real window. Needs an X server and a session bus:
//   scripts/with-test-session build/bench/bench_shell
//
// StartToFirstPaint: from creating the shell to the first frame drawn after the embedded
//   front end's start document has loaded.
// InvokeRoundTrip: invoke() of a small command, answered on the main thread; p50/p99.
// VideoChannel60fps: 100 KB base64 messages sent at 60 per second from another thread;
//   latency from send to the page's acknowledgement arriving back (an upper bound).
// ChannelThroughput: the same messages sent as fast as possible.
// EventDelivery/<bytes>: events with a base64 field of that size (cursor, audio and video
//   sized) emitted from another thread as fast as possible, until the page's listener has
//   run for each; wall time and CPU time of this process and of the web process per event.
// EventDeliveryAsScripts/<bytes>: the same events each sent as a new script, for comparison.

#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/shell.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/web/embedded_assets.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using kestrova::shell::Shell;
using kestrova::shell::testing::ShellPeer;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Main creates one window, waits for its first paint and then runs the benchmarks against that
// same page through this shared state. A benchmark resets the fields it needs, runs script in the
// page, and the commands registered here record arrival times and acknowledgements as the page
// calls back. The vectors are guarded by the mutex because the video sender writes from its own
// thread, while the two atomics are polled without it as conditions for running the main loop.
struct Bench {
  std::unique_ptr<Shell> shell;
  kestrova::shell::CommandRegistry commands;
  std::atomic<bool> painted{false};
  // Written before painted is set, so code that has seen painted as true reads a finished value.
  Clock::time_point paint_time;
  double first_paint_ms = 0;

  std::mutex mutex;
  // Send time of each channel message, indexed by its seq; sized before sending starts because the
  // sender assigns by index and does not append.
  std::vector<Clock::time_point> sent;
  std::vector<double> latency_ms;
  // One entry per "stamp" call; the gaps between neighbours are the round trips.
  std::vector<Clock::time_point> arrivals;
  std::atomic<int> acked{0};
};

// Benchmark functions receive only a State, so they reach the shell through this pointer. It
// refers to a local of main and is set before the benchmarks run.
Bench* g_bench = nullptr;

std::string payload_of(std::size_t bytes) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(bytes, 'A');
  // 131 modulo 64 is 3, so the text steps through the alphabet by three: A, D, G and so on. As 3
  // and 64 share no factor, all 64 characters appear before the pattern repeats. None of them
  // needs escaping in JSON.
  for (std::size_t i = 0; i < bytes; ++i) s[i] = kB64[(i * 131) % 64];
  return s;
}

// Takes its own copy because it sorts. The rank is rounded to the nearest element without
// interpolation: 180 values at p = 0.99 give 0.99 * 179 + 0.5 = 177.71, so index 177. An empty
// input yields 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void StartToFirstPaint(benchmark::State& state) {
  // Nothing is measured here: main timed the paint once while starting up, and this reports the
  // stored figure in seconds, as manual timing expects.
  for (auto _ : state) state.SetIterationTime(g_bench->first_paint_ms / 1000.0);
  state.counters["ms"] = g_bench->first_paint_ms;
}

// The page calls one after another; each call starts when the previous answer has
// arrived, so the time between two arrivals is one round trip. (The page's own clock is
// too coarse for this.)
void InvokeRoundTrip(benchmark::State& state) {
  // Must equal the loop bound written inside the script text below.
  constexpr int kCalls = 2000;
  for (auto _ : state) {
    {
      std::lock_guard lock(g_bench->mutex);
      // Arrivals left from the previous iteration would add a false gap between the two runs.
      g_bench->arrivals.clear();
    }
    auto r = ShellPeer::evaluate(*g_bench->shell, R"(
      const ipc = window.__KESTROVA_IPC__;
      for (let i = 0; i < 2000; ++i) await ipc.invoke('stamp', { sessionId: 'bench', n: i });
      return null;)");
    if (!r) return state.SkipWithError(r.error().chain().c_str());
    std::vector<double> trips;
    {
      std::lock_guard lock(g_bench->mutex);
      // Starts at 1 because each trip needs a predecessor: 2000 arrivals give 1999 trips, and the
      // script's start-up before the first call stays out of the figures.
      for (std::size_t i = 1; i < g_bench->arrivals.size(); ++i)
        trips.push_back(std::chrono::duration<double, std::micro>(g_bench->arrivals[i] - g_bench->arrivals[i - 1]).count());
    }
    double total = 0;
    for (double t : trips) total += t;
    // The trips are in microseconds, so dividing their sum by 1e6 gives seconds.
    state.SetIterationTime(total / 1e6);
    state.counters["p50_us"] = percentile(trips, 0.5);
    state.counters["p99_us"] = percentile(trips, 0.99);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// Sends `count` messages of `bytes` base64 at `per_second` (0: unpaced); the page
// acknowledges each with invoke('ack').
json stream(int count, std::size_t bytes, int per_second) {
  g_bench->acked = 0;
  {
    std::lock_guard lock(g_bench->mutex);
    // Has to happen before 'video' is invoked, since its thread writes sent[i] for i up to count -
    // 1.
    g_bench->sent.assign(count, {});
    g_bench->latency_ms.clear();
  }
  auto r = ShellPeer::evaluate(*g_bench->shell,
                               "const ipc = window.__KESTROVA_IPC__;"
                               "window.benchChannel = new ipc.Channel((m) => { ipc.invoke('ack', { seq: m.seq }); });"
                               "return null;");
  // Failure travels as an object with an "error" key, which callers check before reading the
  // numbers.
  if (!r) return {{"error", r.error().chain()}};
  const auto start = Clock::now();
  auto body = "await window.__KESTROVA_IPC__.invoke('video', { onVideo: window.benchChannel, count: " +
              std::to_string(count) + ", bytes: " + std::to_string(bytes) +
              ", perSecond: " + std::to_string(per_second) + " }); return null;";
  // The 'video' command resolves after its last send, so this wait covers the sending but not the
  // acknowledgements still on their way.
  r = ShellPeer::evaluate(*g_bench->shell, body, std::chrono::seconds(120));
  if (!r) return {{"error", r.error().chain()}};
  // Keeps the main loop running so the remaining acks can be handled. If the time runs out, the
  // result carries the count reached by then, which may be below the number sent.
  ShellPeer::run_until(*g_bench->shell, [&] { return g_bench->acked.load() >= count; }, std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::lock_guard lock(g_bench->mutex);
  return {{"seconds", seconds},
          {"acked", g_bench->acked.load()},
          {"p50_ms", percentile(g_bench->latency_ms, 0.5)},
          {"p99_ms", percentile(g_bench->latency_ms, 0.99)}};
}

void VideoChannel60fps(benchmark::State& state) {
  for (auto _ : state) {
    // 180 messages at 60 per second take about 3 seconds to send.
    json r = stream(180, 100 * 1024, 60);
    if (r.contains("error")) return state.SkipWithError(r["error"].get<std::string>().c_str());
    state.SetIterationTime(r["seconds"].get<double>());
    state.counters["delivered"] = r["acked"].get<int>();
    state.counters["p50_ms"] = r["p50_ms"].get<double>();
    state.counters["p99_ms"] = r["p99_ms"].get<double>();
  }
}

void ChannelThroughput(benchmark::State& state) {
  for (auto _ : state) {
    json r = stream(300, 100 * 1024, 0);
    if (r.contains("error")) return state.SkipWithError(r["error"].get<std::string>().c_str());
    const double seconds = r["seconds"].get<double>();
    state.SetIterationTime(seconds);
    state.counters["msg_per_s"] = r["acked"].get<int>() / seconds;
    // Counts each 100 KB message as 0.1 MB: 300 messages in 2 seconds read as 15 MB/s.
    state.counters["MB_per_s"] = r["acked"].get<int>() * 0.1 / seconds;
  }
}

// CPU seconds used so far by this process's direct children named like the web process.
double web_process_cpu_seconds() {
  double total = 0;
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes, and processes that end during the scan, give no
    // readable line and are skipped.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    // The name stands in parentheses and may itself contain spaces or parentheses, so the last ")"
    // marks its end; splitting the whole line on spaces could shift the later fields.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Linux keeps only 15 characters of a process name, which can cut the final "s" of a longer
    // one, so the match leaves it off.
    if (stat.substr(open + 1, close - open - 1).find("WebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13 || std::stol(fields[1]) != getpid()) continue;
    // User and system time are in clock ticks: 150 + 50 ticks at 100 per second add 2 seconds.
    total += static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) / static_cast<double>(ticks);
  }
  return total;
}

// Resident kilobytes of the web process(es).
double web_process_rss_mb() {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "status");
    std::string line, name;
    long ppid = -1, rss_kb = 0;
    while (in && std::getline(in, line)) {
      if (line.starts_with("Name:")) name = line;
      else if (line.starts_with("PPid:")) ppid = std::stol(line.substr(5));
      else if (line.starts_with("VmRSS:")) rss_kb = std::stol(line.substr(6));
    }
    // The status file gives kB, so 204800 kB add 200 to the total. A process without a VmRSS line
    // keeps the initial 0.
    if (ppid == getpid() && name.find("WebProces") != std::string::npos) total += static_cast<double>(rss_kb) / 1024.0;
  }
  return total;
}

double own_cpu_seconds() {
  // This clock sums all threads of the process, so the sender thread's work is included.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Both variants share the listener, the payload and the counting; only the way an event is handed
// to the page differs. The page counts events itself and calls 'ack' once, at the last one, so
// acknowledgement traffic does not weigh on the per-event figures.
void deliver_events(benchmark::State& state, bool as_scripts) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  // Large events are sent in smaller numbers to bound the data: 300 events of 102400 bytes are
  // about 31 MB, while the 64 and 2048 byte sizes use 3000.
  const int count = bytes >= 64 * 1024 ? 300 : 3000;
  const std::string data = payload_of(bytes);
  for (auto _ : state) {
    g_bench->acked = 0;
    // The listener of an earlier iteration is removed first, and the new one starts its own count
    // at zero. Its seq of -1 makes the 'ack' handler skip the latency lookup, as these events have
    // no entry in sent.
    auto r = ShellPeer::evaluate(*g_bench->shell,
                                 "const ipc = window.__KESTROVA_IPC__; let n = 0;"
                                 "if (window.benchStop) window.benchStop();"
                                 "window.benchStop = await ipc.listen('bench-event', (p) => {"
                                 "  if (++n === " + std::to_string(count) + ") ipc.invoke('ack', { seq: -1 }); });"
                                 "return null;");
    if (!r) return state.SkipWithError(r.error().chain().c_str());
    // Read after the listener is installed, so its setup is not charged to the events.
    const double web_before = web_process_cpu_seconds(), own_before = own_cpu_seconds();
    const auto start = Clock::now();
    // The main thread has to stay free to run the shell's loop, so sending happens here. The
    // lambda borrows data, count and as_scripts by reference and must finish before they go.
    std::thread sender([&] {
      auto events = g_bench->shell->events();
      for (int i = 0; i < count; ++i) {
        std::string payload = "{\"data_b64\":\"" + data + "\",\"pts_us\":" + std::to_string(i) + "}";
        if (as_scripts) {
          ShellPeer::post_script(*g_bench->shell,
                                 "window.__KESTROVA_IPC_INTERNAL__&&window.__KESTROVA_IPC_INTERNAL__.emit(\"bench-event\"," +
                                     payload + ");");
        } else {
          // No outcome callback is passed; completion is learned from the page's single 'ack'.
          events->emit_json_text("bench-event", std::move(payload), nullptr);
        }
      }
    });
    const bool all = ShellPeer::run_until(*g_bench->shell, [&] { return g_bench->acked.load() >= 1; },
                                          std::chrono::seconds(120));
    // Comes before the failure return too, because destroying a std::thread that is still joinable
    // terminates the program.
    sender.join();
    if (!all) return state.SkipWithError("the page did not get every event");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["us_per_event"] = seconds * 1e6 / count;
    state.counters["own_cpu_us_per_event"] = (own_cpu_seconds() - own_before) * 1e6 / count;
    // The web process's CPU time advances in whole ticks. At 100 ticks per second one tick is 10
    // ms, or about 3.3 us per event over 3000 events and 33 us over 300, so small differences mean
    // little.
    state.counters["web_cpu_us_per_event"] = (web_process_cpu_seconds() - web_before) * 1e6 / count;
    state.counters["web_rss_mb"] = web_process_rss_mb();
  }
}

void EventDelivery(benchmark::State& state) { deliver_events(state, false); }
void EventDeliveryAsScripts(benchmark::State& state) { deliver_events(state, true); }

// The handlers keep a reference to b, which therefore has to outlive their use.
void register_commands(Bench& b) {
  b.commands.add("echo", [](kestrova::shell::InvokeRequest r) { r.responder.resolve(r.args); });
  b.commands.add("stamp", [&b](kestrova::shell::InvokeRequest r) {
    {
      std::lock_guard lock(b.mutex);
      // The time is taken before answering, so the next call, which waits for this answer, falls
      // into the following gap.
      b.arrivals.push_back(Clock::now());
    }
    r.responder.resolve(r.args);
  });
  b.commands.add("painted", [&b](kestrova::shell::InvokeRequest r) {
    b.paint_time = Clock::now();
    b.painted = true;
    r.responder.resolve(nullptr);
  });
  b.commands.add("ack", [&b](kestrova::shell::InvokeRequest r) {
    // Read before taking the lock, so waiting for the mutex is not counted as latency.
    const auto now = Clock::now();
    const int seq = r.args.value("seq", -1);
    std::lock_guard lock(b.mutex);
    if (seq >= 0 && static_cast<std::size_t>(seq) < b.sent.size())
      b.latency_ms.push_back(std::chrono::duration<double, std::milli>(now - b.sent[seq]).count());
    // Incremented after the latency is stored and under the same lock, so whoever sees the full
    // count and then locks finds the matching latencies in place.
    ++b.acked;
    r.responder.resolve(nullptr);
  });
  // Sends from its own thread, paced like the video path.
  b.commands.add("video", [&b](kestrova::shell::InvokeRequest r) {
    auto channel = r.channel_arg("onVideo");
    if (!channel) return r.responder.reject(channel.error().message());
    // The request ends with this handler, so the thread takes its own channel, arguments and
    // responder. Sending here leaves the main thread free to deliver messages and handle acks.
    std::thread([&b, channel = *channel, args = r.args, responder = std::make_shared<kestrova::shell::Responder>(
                                                            std::move(r.responder))] {
      const int count = args.at("count");
      const int per_second = args.at("perSecond");
      const std::string data = payload_of(args.at("bytes").get<std::size_t>());
      auto next = Clock::now();
      for (int i = 0; i < count; ++i) {
        if (per_second > 0) {
          // Waits for absolute deadlines, so the time spent sending does not add up as drift;
          // after a slow send the following messages go out at once until the schedule is met. At
          // 60 per second the step is 1000000 / 60 = 16666 us in integer division.
          std::this_thread::sleep_until(next);
          next += std::chrono::microseconds(1'000'000 / per_second);
        }
        {
          std::lock_guard lock(b.mutex);
          // Stamped before send(), so the latency includes writing the message as JSON.
          b.sent[i] = Clock::now();
        }
        channel.send({{"data_b64", data}, {"keyframe", i % 60 == 0}, {"pts_us", i * 16'667}, {"seq", i}});
      }
      // Lets the page's awaited 'video' call, and with it the evaluate in stream(), return.
      responder->resolve(nullptr);
    }).detach();
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  g_bench = &bench;
  register_commands(bench);

  // Start-up timing begins here, so building the configuration, creating the shell and loading the
  // page all count, while benchmark setup and command registration do not.
  const auto start = Clock::now();
  kestrova::shell::ShellConfig config;
  config.window.title = "bench_shell";
  config.window.width = 1280;
  config.window.height = 800;
  config.assets = kestrova::web::embedded_assets();
  auto created = Shell::create(std::move(config));
  if (!created) {
    std::cerr << "bench_shell: " << created.error().chain() << "\n";
    return 1;
  }
  bench.shell = std::move(*created);
  // Commands and this hook are in place before the page starts, because the page's first call,
  // 'painted', must find its handler.
  bench.shell->on_command([&](kestrova::shell::InvokeRequest& r) { return bench.commands.dispatch(r); });
  // A requestAnimationFrame callback runs before its frame is drawn, so the second, nested one
  // runs in the next frame, after the first has had its turn.
  ShellPeer::add_user_script(*bench.shell, R"(
    addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>
      window.__KESTROVA_IPC__ && window.__KESTROVA_IPC__.invoke('painted'))));)");
  if (auto started = ShellPeer::start(*bench.shell); !started) {
    std::cerr << "bench_shell: " << started.error().chain() << "\n";
    return 1;
  }
  // The benchmarks need a loaded page, so a page that does not report its paint within 60 seconds
  // ends the run with status 1.
  if (!ShellPeer::run_until(*bench.shell, [&] { return bench.painted.load(); }, std::chrono::seconds(60))) {
    std::cerr << "bench_shell: the page never painted\n";
    return 1;
  }
  bench.first_paint_ms = std::chrono::duration<double, std::milli>(bench.paint_time - start).count();

  // One iteration is enough because the value is already fixed. Manual time is set on all the
  // registrations, as the functions report their own durations through SetIterationTime.
  benchmark::RegisterBenchmark("StartToFirstPaint", StartToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("InvokeRoundTrip", InvokeRoundTrip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("VideoChannel60fps", VideoChannel60fps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ChannelThroughput", ChannelThroughput)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
  using Body = void (*)(benchmark::State&);
  // Both delivery variants get the same sizes and iterations, so their rows compare one to one.
  for (auto [name, fn] : {std::pair<const char*, Body>{"EventDelivery", EventDelivery},
                          std::pair<const char*, Body>{"EventDeliveryAsScripts", EventDeliveryAsScripts}})
    benchmark::RegisterBenchmark(name, fn)->Arg(64)->Arg(2048)->Arg(100 * 1024)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
