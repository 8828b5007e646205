// bench_session: the session engine through the test relay on loopback.
//
// The relay and the hosts run on one thread, the viewers on another, so sealing,
// relaying and opening overlap as they would between machines.
//
//   build/bench/bench_session --benchmark_filter=Throughput

#include "kestrova/test_host/test_host.hpp"
#include "kestrova/test_relay/test_relay.hpp"
#include "kestrova/viewer_core/run_session.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using namespace kestrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An io_context with threads of its own.
class Runner {
 public:
  explicit Runner(int threads = 1) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runner() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }
  // Runs `f()` (an awaitable) on this thread and waits for its value.
  template <class F>
  auto call(F f) {
    return asio::co_spawn(io_, std::move(f), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// What one viewer's sinks saw; written on the viewer thread, read under the lock.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::size_t chunks = 0;
  std::size_t bytes = 0;
  std::size_t download_bytes = 0;
  std::vector<double> latency_us;
  std::vector<Clock::time_point> latency_at;  // when each measured frame arrived
  bool record_latency = false;
  std::optional<Clock::time_point> connecting, paired, direct;
  std::optional<Result<void>> result;

  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit = 30s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, pred);
  }
};

class Viewer {
 public:
  Viewer(Runner& r, const test_relay::TestRelay& relay, const proto::SessionCode& code)
      : seen_(std::make_shared<Seen>()) {
    auto [itx, irx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
    auto [ftx, frx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
    input_tx_.emplace(std::move(itx));
    file_tx_.emplace(std::move(ftx));
    input_ = std::make_unique<viewer_core::InputQueue>(std::move(irx));
    file_ops_ = std::make_unique<viewer_core::FileOpQueue>(std::move(frx));
    auto seen = seen_;
    auto events = viewer_core::make_event_sink([seen](viewer_core::ViewerEvent e) {
      std::lock_guard l(seen->m);
      if (e.is<viewer_core::ViewerEvent::FileTransferChunk>()) {
        seen->download_bytes += e.as<viewer_core::ViewerEvent::FileTransferChunk>().bytes.size();
      }
      if (e.is<viewer_core::ViewerEvent::Connecting>()) seen->connecting = Clock::now();
      if (e.is<viewer_core::ViewerEvent::Paired>()) seen->paired = Clock::now();
      if (e.is<viewer_core::ViewerEvent::PathChanged>() && e.as<viewer_core::ViewerEvent::PathChanged>().direct) {
        seen->direct = Clock::now();
      }
      seen->cv.notify_all();
    });
    auto video = viewer_core::make_video_sink([seen](viewer_core::VideoChunk c) {
      const auto now = Clock::now();
      std::lock_guard l(seen->m);
      ++seen->chunks;
      seen->bytes += c.data().size();
      if (seen->record_latency && c.data().size() >= 8) {
        std::uint64_t ns = 0;
        for (int b = 0; b < 8; ++b) ns |= std::uint64_t{c.data()[b]} << (8 * b);
        const auto sent = Clock::time_point(std::chrono::nanoseconds(ns));
        seen->latency_us.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
        seen->latency_at.push_back(now);
      }
      seen->cv.notify_all();
    });
    asio::co_spawn(r.io(),
                   viewer_core::run_session(relay.address(), relay.fingerprint(),
                                            viewer_core::ViewerAuth{viewer_core::ViewerAuth::Code{code, {}, {}, {}}},
                                            events, video, *input_, *file_ops_),
                   [seen](std::exception_ptr, Result<void> r) {
                     std::lock_guard l(seen->m);
                     seen->result.emplace(std::move(r));
                     seen->cv.notify_all();
                   });
  }

  // Closes the input queue and waits for the attempt to end.
  void finish() {
    input_tx_.reset();
    seen_->wait([&] { return seen_->result.has_value(); });
  }

  Seen& seen() { return *seen_; }
  void send_input(proto::InputEvent e) { input_tx_->send(std::move(e)); }
  void send_file_op(proto::FileStreamClient m) { file_tx_->send(std::move(m)); }

 private:
  std::shared_ptr<Seen> seen_;
  std::optional<viewer_core::QueueSender<proto::InputEvent>> input_tx_;
  std::optional<viewer_core::QueueSender<proto::FileStreamClient>> file_tx_;
  std::unique_ptr<viewer_core::InputQueue> input_;
  std::unique_ptr<viewer_core::FileOpQueue> file_ops_;
};

proto::SessionCode code_for(std::size_t i) {
  return *proto::SessionCode::parse(fmt::format("{:09}", 100000000 + i));
}

// The relay, the hosts and the viewers each on a thread of their own, so that what the
// test peers spend does not show as the viewer's.
struct Bed {
  Runner relays;
  Runner peers;  // the hosts
  Runner viewers{2};  // a multi-threaded runtime, as in the application
  std::unique_ptr<test_relay::TestRelay> relay;
  std::vector<std::unique_ptr<test_host::TestHost>> hosts;
  std::vector<std::unique_ptr<Viewer>> sessions;

  Bed() {
    spdlog::set_level(spdlog::level::warn);
    relay = relays.call([&]() -> asio::awaitable<std::unique_ptr<test_relay::TestRelay>> {
      co_return std::move(test_relay::TestRelay::start(relays.io().get_executor()).value());
    });
  }
  ~Bed() {
    for (auto& s : sessions) s->finish();
    peers.call([&]() -> asio::awaitable<void> {
      hosts.clear();
      co_return;
    });
    relays.call([&]() -> asio::awaitable<void> {
      relay.reset();
      co_return;
    });
  }

  // Registers a host, starts a viewer for it and waits until both are paired.
  void open_session(test_host::DirectMode direct = test_host::DirectMode::Refuse) {
    const auto code = code_for(hosts.size());
    auto host = peers.call([&]() -> asio::awaitable<std::unique_ptr<test_host::TestHost>> {
      auto h = co_await test_host::TestHost::connect(
          peers.io().get_executor(),
          {.relay = relay->address(), .relay_fingerprint = relay->fingerprint(), .code = code, .direct = direct});
      co_return std::move(h.value());
    });
    auto* h = host.get();
    hosts.push_back(std::move(host));
    sessions.push_back(std::make_unique<Viewer>(viewers, *relay, code));
    peers.call([h]() -> asio::awaitable<void> {
      (void)co_await h->wait_paired();
      // Both extra streams are open once the audio wake frame is in.
      (void)co_await h->wait_until([h] { return h->audio_wake().has_value(); }, 10s);
    });
    sessions.back()->seen().wait([&] { return sessions.back()->seen().paired.has_value(); });
  }

  void send_video(std::size_t session, test_host::VideoPlan plan) {
    auto* h = hosts[session].get();
    peers.call([h, plan]() -> asio::awaitable<void> { (void)co_await h->send_video(plan); });
  }
};

// Input events stamped with the time they were queued; their latency is measured
// at the host's arrival.
proto::InputEvent stamped_input() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return proto::InputEvent::TypeChar{std::to_string(ns)};
}

std::vector<double> input_latencies_us(Bed& bed, std::size_t from) {
  auto* h = bed.hosts[0].get();
  return bed.peers.call([h, from]() -> asio::awaitable<std::vector<double>> {
    std::vector<double> out;
    for (std::size_t i = from; i < h->inputs().size(); ++i) {
      const auto& in = h->inputs()[i];
      const auto* t = std::get_if<proto::InputEvent::TypeChar>(&static_cast<const proto::InputEvent::variant&>(in.event));
      if (!t) continue;
      const auto sent = Clock::time_point(std::chrono::nanoseconds(std::stoll(t->text)));
      out.push_back(std::chrono::duration<double, std::micro>(in.received_at - sent).count());
    }
    co_return out;
  });
}

std::size_t host_inputs(Bed& bed) {
  auto* h = bed.hosts[0].get();
  return bed.peers.call([h]() -> asio::awaitable<std::size_t> { co_return h->inputs().size(); });
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Frames per second and bytes per second from the host's sealing to the video sink.
void BM_VideoThroughput(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBatch = 50;
  Bed bed;
  bed.open_session();
  auto& seen = bed.sessions[0]->seen();
  std::size_t target = 0;
  for (auto _ : state) {
    target += kBatch;
    bed.send_video(0, {.count = kBatch, .size = size});
    seen.wait([&] { return seen.chunks >= target; });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * size));
}
BENCHMARK(BM_VideoThroughput)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// Added latency from the host's sealing to the video sink, at 60 frames per second.
void BM_VideoLatency(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kFrames = 300;
  Bed bed;
  bed.open_session();
  auto& seen = bed.sessions[0]->seen();
  {
    std::lock_guard l(seen.m);
    seen.record_latency = true;
  }
  for (auto _ : state) {
    const auto target = seen.chunks + kFrames;
    bed.send_video(0, {.count = kFrames, .size = size, .interval = 16667us, .stamp_send_time = true});
    seen.wait([&] { return seen.chunks >= target; });
  }
  std::lock_guard l(seen.m);
  state.counters["p50_us"] = percentile(seen.latency_us, 0.50);
  state.counters["p99_us"] = percentile(seen.latency_us, 0.99);
}
BENCHMARK(BM_VideoLatency)->Arg(100 * 1024)->Arg(1024 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// Time from Connecting to Paired: dial, handshake, join and key agreement.
void BM_ConnectToPaired(benchmark::State& state) {
  Bed bed;
  std::vector<double> ms;
  for (auto _ : state) {
    bed.open_session();
    auto& seen = bed.sessions.back()->seen();
    std::lock_guard l(seen.m);
    const auto took = std::chrono::duration<double, std::milli>(*seen.paired - *seen.connecting).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000.0);
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_ConnectToPaired)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory per session, relay and host included (they run in this process).
void BM_ResidentPerSession(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Bed bed;
    const auto before = resident_bytes();
    for (std::size_t i = 0; i < n; ++i) bed.open_session();
    // Some traffic on every session so its buffers are in use.
    for (std::size_t i = 0; i < n; ++i) bed.send_video(i, {.count = 10, .size = 100 * 1024});
    for (auto& s : bed.sessions) s->seen().wait([&] { return s->seen().chunks >= 10; });
    const auto after = resident_bytes();
    state.counters["rss_per_session_KiB"] =
        static_cast<double>(after > before ? after - before : 0) / 1024.0 / static_cast<double>(n);
  }
}
BENCHMARK(BM_ResidentPerSession)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr std::size_t kChunk = 1024 * 1024;

// Upload: FileStreamClient chunks from the file-op queue to the host, through the relay.
void BM_Upload(benchmark::State& state) {
  constexpr std::size_t kChunks = 32;
  Bed bed;
  bed.open_session();
  auto* h = bed.hosts[0].get();
  bed.peers.call([h]() -> asio::awaitable<void> {
    h->keep_upload_bytes(false);
    co_return;
  });
  std::size_t sent = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kChunks; ++i, ++sent) {
      bed.sessions[0]->send_file_op(proto::FileStreamClient::UploadChunk{1, sent * kChunk, proto::Bytes(kChunk, 0x42)});
    }
    const auto target = sent;
    bed.peers.call([h, target]() -> asio::awaitable<void> {
      (void)co_await h->wait_until([&] { return h->file_ops().size() >= target; }, 60s);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * kChunk));
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Download: the host's chunks to the event sink, through the relay.
void BM_Download(benchmark::State& state) {
  constexpr std::size_t kChunks = 32;
  Bed bed;
  bed.open_session();
  auto* h = bed.hosts[0].get();
  auto& seen = bed.sessions[0]->seen();
  std::size_t offset = 0;
  for (auto _ : state) {
    bed.peers.call([h, &offset]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < kChunks; ++i, offset += kChunk) {
        const proto::FileStreamServer chunk =
            proto::FileStreamServer::DownloadChunk{2, offset, proto::Bytes(kChunk, 0x24), false};
        (void)co_await h->send_file_op(chunk);
      }
    });
    seen.wait([&] { return seen.download_bytes >= offset; }, 60s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * kChunk));
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime();

// Input latency (queued → host) when idle and while a 200 MB upload runs, one event
// every 5 ms.
void BM_InputLatency(benchmark::State& state) {
  const bool uploading = state.range(0) != 0;
  constexpr std::size_t kEvents = 200;
  constexpr std::size_t kUploadChunks = 200;
  constexpr std::size_t kMaxUploadEvents = 10000;
  Bed bed;
  bed.open_session();
  auto* h = bed.hosts[0].get();
  bed.peers.call([h]() -> asio::awaitable<void> {
    h->keep_upload_bytes(false);
    co_return;
  });
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto before = host_inputs(bed);
    if (uploading) {
      for (std::size_t i = 0; i < kUploadChunks; ++i) {
        bed.sessions[0]->send_file_op(proto::FileStreamClient::UploadChunk{1, i * kChunk, proto::Bytes(kChunk, 0x42)});
      }
    }
    // While uploading, only events sent before the last chunk reached the host count.
    auto upload_done = [&] {
      return bed.peers.call([h]() -> asio::awaitable<bool> { co_return h->file_ops().size() >= kUploadChunks; });
    };
    std::size_t sent = 0;
    while (uploading ? sent < kMaxUploadEvents && !upload_done() : sent < kEvents) {
      bed.sessions[0]->send_input(stamped_input());
      ++sent;
      std::this_thread::sleep_for(5ms);
    }
    bed.peers.call([h, target = before + sent]() -> asio::awaitable<void> {
      (void)co_await h->wait_until([&] { return h->inputs().size() >= target; }, 60s);
    });
    auto l = input_latencies_us(bed, before);
    latencies.insert(latencies.end(), l.begin(), l.end());
    if (uploading) {
      bed.peers.call([h]() -> asio::awaitable<void> {
        (void)co_await h->wait_until([&] { return h->file_ops().size() >= kUploadChunks; }, 120s);
      });
    }
  }
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["events"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_InputLatency)->ArgName("uploading")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A frame whose first 8 bytes carry the steady clock at sealing, in ns.
e2e_crypto::ByteBuffer stamped_payload(std::size_t index, std::size_t size) {
  auto payload = test_host::video_payload(index, size);
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  for (int b = 0; b < 8; ++b) payload[b] = static_cast<std::uint8_t>(ns >> (8 * b));
  return payload;
}

asio::awaitable<void> connect_direct(test_host::TestHost* h, std::shared_ptr<bool> connected) {
  *connected = static_cast<bool>(co_await h->connect_direct());
}

// The move onto the direct path while the host streams at 60 frames per second, the
// host switching as soon as its side of the probe has a connection: time from Paired
// to PathChanged(direct), and the largest gap between two frames' arrivals across the
// switch (the frames are 16.7 ms apart).
void BM_DirectPathSwitch(benchmark::State& state) {
  constexpr std::size_t kFrames = 60;
  constexpr std::size_t kSize = 20 * 1024;
  Bed bed;
  std::vector<double> to_direct_ms, max_gap_ms;
  for (auto _ : state) {
    bed.open_session(test_host::DirectMode::Migrate);
    auto* h = bed.hosts.back().get();
    auto& seen = bed.sessions.back()->seen();
    {
      std::lock_guard l(seen.m);
      seen.record_latency = true;
    }
    // The host's probe runs beside its video; it switches between two frames.
    bed.peers.call([h]() -> asio::awaitable<void> {
      auto connected = std::make_shared<bool>(false);
      asio::co_spawn(co_await asio::this_coro::executor, connect_direct(h, connected), asio::detached);
      asio::steady_timer pace(co_await asio::this_coro::executor);
      auto next = Clock::now();
      bool switched = false;
      for (std::size_t i = 0; i < kFrames; ++i) {
        if (!switched && *connected) {
          switched = true;
          (void)co_await h->switch_direct();
        }
        (void)co_await h->send_frame(i % 60 == 0 ? 1u : 0u, i * 16667, stamped_payload(i, kSize));
        next += 16667us;
        pace.expires_at(next);
        co_await pace.async_wait(asio::use_awaitable);
      }
    });
    seen.wait([&] { return seen.chunks >= kFrames; });
    std::lock_guard l(seen.m);
    if (!seen.direct) {
      state.SkipWithError("the session never moved onto the direct path");
      break;
    }
    to_direct_ms.push_back(std::chrono::duration<double, std::milli>(*seen.direct - *seen.paired).count());
    double gap = 0;
    for (std::size_t i = 1; i < seen.latency_at.size(); ++i) {
      gap = std::max(gap, std::chrono::duration<double, std::milli>(seen.latency_at[i] - seen.latency_at[i - 1]).count());
    }
    max_gap_ms.push_back(gap);
  }
  state.counters["paired_to_direct_p50_ms"] = percentile(to_direct_ms, 0.50);
  state.counters["paired_to_direct_max_ms"] = percentile(to_direct_ms, 1.0);
  state.counters["switch_gap_p50_ms"] = percentile(max_gap_ms, 0.50);
  state.counters["switch_gap_max_ms"] = percentile(max_gap_ms, 1.0);
}
BENCHMARK(BM_DirectPathSwitch)->Iterations(20)->Unit(benchmark::kMillisecond);

// Per-frame latency, host's sealing to the video sink, at 60 frames per second of 20 KiB
// frames: over the relay, and over the direct path once the session has moved.
void BM_VideoLatencyByPath(benchmark::State& state) {
  const bool direct = state.range(0) != 0;
  constexpr std::size_t kFrames = 300;
  constexpr std::size_t kSize = 20 * 1024;
  Bed bed;
  bed.open_session(direct ? test_host::DirectMode::Migrate : test_host::DirectMode::Refuse);
  auto* h = bed.hosts[0].get();
  auto& seen = bed.sessions[0]->seen();
  if (direct) {
    bed.peers.call([h]() -> asio::awaitable<void> { (void)co_await h->go_direct(); });
    bed.send_video(0, {.count = 10, .size = kSize});
    seen.wait([&] { return seen.direct.has_value() && seen.chunks >= 10; });
  }
  {
    std::lock_guard l(seen.m);
    seen.record_latency = true;
  }
  for (auto _ : state) {
    const auto target = seen.chunks + kFrames;
    bed.send_video(0, {.count = kFrames, .size = kSize, .interval = 16667us, .stamp_send_time = true});
    seen.wait([&] { return seen.chunks >= target; });
  }
  std::lock_guard l(seen.m);
  if (direct && !seen.direct) state.SkipWithError("the session never moved onto the direct path");
  state.counters["p50_us"] = percentile(seen.latency_us, 0.50);
  state.counters["p99_us"] = percentile(seen.latency_us, 0.99);
}
BENCHMARK(BM_VideoLatencyByPath)->ArgName("direct")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
