// Sessions opened through the real registry, session task and engine, against the test
// relay and test hosts on loopback: resident memory per idle session, and input sent with
// multi_send_input at 1 kHz until it reaches the host.
//
//   build/bench/bench_sessions

#include "kestrova/multi_session/session_commands.hpp"
#include "kestrova/test_host/test_host.hpp"
#include "kestrova/test_relay/test_relay.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace kestrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An io_context with threads of its own. The work guard keeps run() from returning while there is
// nothing to do, so the threads live until the destructor.
class Runner {
 public:
  explicit Runner(int threads = 1) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runner() {
    // Stopping drops whatever is still pending, and the threads are joined before the context they
    // run on goes away.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }
  // Runs a coroutine on this context and blocks the caller until it ends; an exception thrown
  // inside comes out here. It must not be called from one of the runner's own threads: with a
  // single thread it would wait for itself.
  template <class F>
  auto call(F f) {
    return asio::co_spawn(io_, std::move(f), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Counts the sessions the page has seen paired.
class PairedCounter final : public shell::EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view event, std::string payload, Outcome outcome) override {
    // A plain text search is enough, but it depends on JSON written without spaces.
    if (event == "multi-session-event" && payload.find(R"("status":"paired")") != std::string::npos) {
      std::lock_guard l(m_);
      ++paired_;
      cv_.notify_all();
    }
    if (outcome) outcome({});
  }
  // The count runs from construction and never goes down, so `n` is a total and not a number of
  // new pairings. False means that 60 s went by.
  bool wait_paired(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 60s, [&] { return paired_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t paired_ = 0;
};

std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Everything a benchmark needs, in one process. The runners are declared first and so outlive the
// relay, hosts and services that use them. Relay and hosts each have a thread of their own, and
// are created and destroyed on it.
struct Bed {
  Runner relays;
  Runner peers;
  Runner runtime{2};
  std::unique_ptr<test_relay::TestRelay> relay;
  std::vector<std::unique_ptr<test_host::TestHost>> hosts;
  std::shared_ptr<PairedCounter> events = std::make_shared<PairedCounter>();
  multi_session::MultiSessionState registry;
  multi_session::SessionServices services;

  Bed() {
    spdlog::set_level(spdlog::level::warn);
    relay = relays.call([&]() -> asio::awaitable<std::unique_ptr<test_relay::TestRelay>> {
      co_return std::move(test_relay::TestRelay::start(relays.io().get_executor()).value());
    });
    auto app_data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt);
    services.events = events;
    services.runtime = runtime.io().get_executor();
    services.task_env = [app_data] { return multi_session::SessionTaskEnv::real(app_data); };
    services.frame_server = native_ws::NativeWsState::start(runtime.io().get_executor(), "bench-token");
  }
  ~Bed() {
    // The sessions close first, while their hosts and the relay still run. After that the hosts
    // go, and the relay they were connected to goes last.
    for (std::size_t i = 0; i < hosts.size(); ++i) multi_session::multi_close(registry, services, id(i));
    peers.call([&]() -> asio::awaitable<void> {
      hosts.clear();
      co_return;
    });
    relays.call([&]() -> asio::awaitable<void> {
      relay.reset();
      co_return;
    });
  }

  static std::string id(std::size_t i) { return fmt::format("tab-{}", i); }

  // A host waiting under the next code, and the page's multi_open for it.
  void open_session() {
    const auto i = hosts.size();
    // Host and session must meet under the same nine digits: session 3 uses 200000003, here and in
    // the arguments below.
    const auto code = *proto::SessionCode::parse(fmt::format("{:09}", 200000000 + i));
    // The host connects before the page opens its session, so the code is already known to the
    // relay.
    auto host = peers.call([&]() -> asio::awaitable<std::unique_ptr<test_host::TestHost>> {
      auto h = co_await test_host::TestHost::connect(
          peers.io().get_executor(), {.relay = relay->address(), .relay_fingerprint = relay->fingerprint(), .code = code});
      co_return std::move(h.value());
    });
    hosts.push_back(std::move(host));
    multi_session::ConnectArgs args{multi_session::ConnectArgs::Code{
        .relay_addr = viewer_core::format_socket_addr(relay->address()),
        .code = fmt::format("{:09}", 200000000 + i),
        .relay_tls_fingerprint = hex(relay->fingerprint())}};
    auto opened = multi_session::multi_open(registry, services,
                                            {.session_id = id(i),
                                             .args = std::move(args),
                                             .on_video = shell::Channel(i + 1, [](std::string) {})});
    if (!opened) throw std::runtime_error(opened.error().message());
  }

  // The host's side of the pairing, with both extra streams open.
  void wait_host_paired(std::size_t i) {
    // The raw pointer stays valid because the call blocks until the coroutine has ended.
    auto* h = hosts[i].get();
    peers.call([h]() -> asio::awaitable<void> {
      (void)co_await h->wait_paired();
      (void)co_await h->wait_until([h] { return h->audio_wake().has_value(); }, 10s);
    });
  }

  std::size_t host_inputs(std::size_t i) {
    auto* h = hosts[i].get();
    // The list is read on the hosts' own thread, which keeps the read from racing with an arriving
    // input.
    return peers.call([h]() -> asio::awaitable<std::size_t> { co_return h->inputs().size(); });
  }
};

// The kernel reports pages, and the second number is the resident part: 1000 pages of 4096 bytes
// are 4096000 bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Takes a copy because it sorts. The index is p times the count, cut to a whole number and held to
// the last element: with 2000 values, p = 0.5 picks index 1000, and p = 1 would give 2000 and is
// held to 1999.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Resident memory per paired, idle session: registry entry, session task, engine, and
// (in this process too) the relay's and the test host's share.
void BM_IdleSessionResident(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Bed bed;
    // Taken after the bed is up, so the relay's and the runners' fixed cost stays out of the
    // figure.
    const auto before = resident_bytes();
    for (std::size_t i = 0; i < n; ++i) bed.open_session();
    if (!bed.events->wait_paired(n)) state.SkipWithError("sessions did not pair");
    for (std::size_t i = 0; i < n; ++i) bed.wait_host_paired(i);
    // Gives the work of pairing time to settle, since the figure is meant for idle sessions.
    std::this_thread::sleep_for(500ms);
    const auto after = resident_bytes();
    // The sizes are unsigned, so a shrinking process counts as zero and does not wrap to a huge
    // number.
    state.counters["rss_per_session_KiB"] =
        static_cast<double>(after > before ? after - before : 0) / 1024.0 / static_cast<double>(n);
  }
}
// A single iteration, because each one opens and closes all 50 sessions.
BENCHMARK(BM_IdleSessionResident)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// multi_send_input once a millisecond; latency from the command to the host's arrival.
void BM_SendInputAt1kHz(benchmark::State& state) {
  // At one event per millisecond this is about two seconds of input.
  constexpr std::size_t kEvents = 2000;
  Bed bed;
  bed.open_session();
  if (!bed.events->wait_paired(1)) state.SkipWithError("session did not pair");
  bed.wait_host_paired(0);
  for (auto _ : state) {
    // Inputs that arrived earlier are left out of the count and the latencies.
    const auto from = bed.host_inputs(0);
    std::size_t refused = 0;
    auto next = Clock::now();
    for (std::size_t k = 0; k < kEvents; ++k) {
      // Sleeps toward fixed points in time: a late wake-up does not shift the later ones, and
      // missed sends follow at once.
      std::this_thread::sleep_until(next);
      next += 1ms;
      // The send time travels as the typed text, taken after the sleep so that oversleeping is not
      // counted. Both ends share this process and its steady clock, so the two times can be
      // compared.
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      if (!multi_session::multi_send_input(bed.registry, Bed::id(0), proto::InputEvent::TypeChar{std::to_string(ns)})) {
        ++refused;
      }
    }
    auto* h = bed.hosts[0].get();
    // Waits on the hosts' thread until all events are in. If some were refused, the count is never
    // reached and the wait runs its full 10 s before the rest is evaluated.
    auto latencies = bed.peers.call([h, from]() -> asio::awaitable<std::vector<double>> {
      (void)co_await h->wait_until([h, from] { return h->inputs().size() >= from + kEvents; }, 10s);
      std::vector<double> out;
      for (std::size_t i = from; i < h->inputs().size(); ++i) {
        const auto& in = h->inputs()[i];
        const auto* t = std::get_if<proto::InputEvent::TypeChar>(&static_cast<const proto::InputEvent::variant&>(in.event));
        // Other kinds of input carry no send time.
        if (!t) continue;
        const auto sent = Clock::time_point(std::chrono::nanoseconds(std::stoll(t->text)));
        // In microseconds: 1500000 ns between sending and arrival count as 1500.
        out.push_back(std::chrono::duration<double, std::micro>(in.received_at - sent).count());
      }
      co_return out;
    });
    // Fewer than 2000 here means that events were refused or had not arrived in time; the
    // percentiles cover just those that did.
    state.counters["received"] = static_cast<double>(latencies.size());
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
  }
}
// Measured in real time, since the sending thread sleeps for most of the run and its CPU time
// would say little.
BENCHMARK(BM_SendInputAt1kHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
