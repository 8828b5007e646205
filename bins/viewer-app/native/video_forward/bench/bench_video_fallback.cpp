// The native decode fallback, measured on one run:
//   - 1080p H.264 decode + 720p JPEG (q 7) frames per CPU-second on one core, next to the
//     ffmpeg command line doing the same work on the same stream, on the same core
//     (CPU time, so that a busy machine does not skew the comparison);
//   - chunk -> frame-server message latency at 60 chunks/s (p50, p99), found by the
//     picture index each JPEG carries;
//   - resident memory added per session with the fallback on.
//
//   build/bench/bench_video_fallback [--frames=240] [--rate=60]   (chunks per second)

#include "../tests/frame_server_client.hpp"
#include "kestrova/codec/decoder.hpp"
#include "kestrova/codec/jpeg_encoder.hpp"
#include "kestrova/codec/testing/h264_test_stream.hpp"
#include "kestrova/codec/testing/picture_check.hpp"
#include "kestrova/video_forward/video_forwarder.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <thread>

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// main may change this and the chunk rate before any benchmark runs; the streams are built on
// first use and so take the new length.
int g_frames = 240;
int g_chunks_per_second = 60;
std::vector<codec::testing::AccessUnit> g_stream;
std::vector<codec::testing::AccessUnit> g_stamped;
// Filled by the benchmarks and printed by main in key order, so "latency" comes before "rss".
std::map<std::string, std::string> g_summary;

// Builds the stream on the first call and keeps it, so both decode benchmarks work on identical
// bytes. They call it ahead of their loops, which keeps the cost of encoding out of the
// measurements.
const std::vector<codec::testing::AccessUnit>& stream_1080p() {
  if (g_stream.empty()) {
    auto stream = codec::testing::H264TestStream::open(
        {.width = 1920, .height = 1080, .keyframe_interval = 120, .grain = true});
    if (!stream) throw std::runtime_error(stream.error().chain());
    for (int i = 0; i < g_frames; ++i) g_stream.push_back(stream->next().value());
  }
  return g_stream;
}

int pin_to_one_core() {
  const int core = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  // Process id 0 means the calling thread. Threads and child processes started from it later
  // inherit the mask.
  sched_setaffinity(0, sizeof set, &set);
  return core;
}

double g_ours_fps = 0;
double g_cli_fps = 0;

// The machine may be shared: frames per CPU-second of one core is what compares fairly.
double thread_cpu_seconds() {
  // Counts the calling thread alone, so decoding and encoding have to run on that thread for the
  // figure to be complete.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double children_cpu_seconds() {
  rusage usage{};
  // Covers only children that have ended and been waited for. std::system waits, so the difference
  // around it is the cost of the command.
  getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Reports CPU time as the manual iteration time. With 240 units and 0.8 CPU-seconds the rate is
// 300 frames per CPU-second; each iteration overwrites the global, so the summary shows the last
// one.
void BM_DecodeAndJpeg1080pOneCore(benchmark::State& state) {
  const auto& units = stream_1080p();
  pin_to_one_core();
  for (auto _ : state) {
    // Every iteration starts the stream from its first picture, so it gets a new decoder with no
    // pictures left from the previous pass. Opening it happens before the clock is read and is not
    // counted.
    auto decoder = codec::Decoder::open().value();
    codec::JpegEncoder jpeg;
    std::size_t jpeg_bytes = 0;
    const double cpu_start = thread_cpu_seconds();
    for (const auto& au : units) {
      auto frame = decoder.decode_h264(au.bytes).value();
      // Success without a picture is a normal result and leaves nothing to encode; a real decoding
      // error throws from value() instead.
      if (!frame) continue;
      jpeg_bytes += jpeg.encode(**frame, 1280, 720, 7).value().size();
    }
    const double seconds = thread_cpu_seconds() - cpu_start;
    state.SetIterationTime(seconds);
    g_ours_fps = static_cast<double>(units.size()) / seconds;
    std::size_t h264_bytes = 0;
    for (const auto& au : units) h264_bytes += au.bytes.size();
    state.counters["fps_per_cpu_second"] = g_ours_fps;
    state.counters["h264_kib"] = static_cast<double>(h264_bytes) / units.size() / 1024;
    state.counters["jpeg_kib"] = static_cast<double>(jpeg_bytes) / units.size() / 1024;
  }
}
BENCHMARK(BM_DecodeAndJpeg1080pOneCore)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FfmpegCommandLineSameWork(benchmark::State& state) {
  const auto& units = stream_1080p();
  const int core = pin_to_one_core();
  const auto path = std::filesystem::temp_directory_path() / fmt::format("bench_video_fallback_{}.h264", getpid());
  {
    // The inner scope closes the file, so all bytes are flushed before ffmpeg opens it.
    std::ofstream out(path, std::ios::binary);
    for (const auto& au : units) out.write(reinterpret_cast<const char*>(au.bytes.data()), au.bytes.size());
  }
  // Mirrors the other benchmark: same core, same 1280x720 size and quality 7. The thread options
  // before and after the input limit the decoder and the encoder to one thread each, and the null
  // output discards the result.
  const std::string command = fmt::format(
      "taskset -c {} ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -f h264 -i {} "
      "-vf scale=1280:720:flags=bilinear -pix_fmt yuvj420p -c:v mjpeg -q:v 7 -threads 1 -f null -",
      core, path.string());
  for (auto _ : state) {
    const double cpu_start = children_cpu_seconds();
    const int rc = std::system(command.c_str());
    const double seconds = children_cpu_seconds() - cpu_start;
    if (rc != 0) {
      state.SkipWithError("ffmpeg command line failed (is Debian's ffmpeg installed?)");
      // SkipWithError does not leave the loop by itself. Breaking instead of returning lets the
      // temporary file still be removed.
      break;
    }
    state.SetIterationTime(seconds);
    g_cli_fps = static_cast<double>(units.size()) / seconds;
    state.counters["fps_per_cpu_second"] = g_cli_fps;
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_FfmpegCommandLineSameWork)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same kind of stream with each picture's index drawn in, so that a JPEG tells which
// chunk it shows.
const std::vector<codec::testing::AccessUnit>& stamped_stream_1080p() {
  // Kept apart from g_stream because drawing in the index changes the pictures and thus the bytes.
  if (g_stamped.empty()) {
    auto stream = codec::testing::H264TestStream::open(
        {.width = 1920, .height = 1080, .keyframe_interval = 120, .grain = true, .stamp_index = true});
    if (!stream) throw std::runtime_error(stream.error().chain());
    for (int i = 0; i < g_frames; ++i) g_stamped.push_back(stream->next().value());
  }
  return g_stamped;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Takes one element of the sorted copy without interpolation: for 240 values, p 0.99 gives 237.6
  // and so index 237. The min keeps p = 1 on the last element.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Each JPEG names the picture it shows; its latency runs from the moment that picture's
// chunk was handed to the sink to the moment the client has the whole message.
void BM_ChunkToWebSocketLatency(benchmark::State& state) {
  const auto& units = stamped_stream_1080p();
  for (auto _ : state) {
    video_forward::testing::FrameServerFixture server;
    video_forward::testing::PageClient client(*server.state(), "bench");
    shell::Channel page(1, [](std::string) {});
    video_forward::VideoForwarder forwarder({.session_id = "bench", .on_video = page, .frame_server = server.state()});
    forwarder.set_native_decode(true);
    auto sink = forwarder.make_sink();

    // One slot per chunk, where 0 means not sent yet. The feeder writes while this thread reads,
    // hence the atomics. They are declared before the feeder so that it is joined before they are
    // destroyed.
    std::vector<std::atomic<std::int64_t>> sent_ns(units.size());
    std::atomic<bool> fed{false};
    std::jthread feeder([&] {
      auto next = Clock::now();
      for (std::size_t i = 0; i < units.size(); ++i) {
        std::this_thread::sleep_until(next);
        // The deadline advances by a fixed step, 16666 microseconds at 60 chunks/s, not from the
        // current time. A slow sink call therefore does not shift the schedule; late chunks follow
        // at once until it has caught up.
        next += std::chrono::microseconds(1000000 / g_chunks_per_second);
        // Stamped before the sink call, so time spent inside the sink is part of the latency.
        sent_ns[i] = Clock::now().time_since_epoch().count();
        const auto& au = units[i];
        (*sink)(viewer_core::VideoChunk{viewer_core::FrameBytes(au.bytes.begin(), au.bytes.end()), i, au.keyframe});
      }
      fed = true;
    });
    std::vector<double> latencies_ms;
    std::uint64_t counted = 0;
    for (;;) {
      // The loop ends at the first gap: up to 2 seconds while chunks are still being fed, 300 ms
      // once all are out.
      auto message = client.next(std::chrono::milliseconds(fed ? 300 : 2000));
      if (!message) break;
      // Taken before the JPEG is decoded, so checking the picture does not add to its own latency.
      const auto at = Clock::now().time_since_epoch().count();
      // Added before the picture is examined, so the message counts towards decoded_share even if
      // its JPEG cannot be decoded. The image itself starts after the first four bytes.
      counted += video_forward::testing::wire_count(*message);
      auto picture = codec::testing::decode_jpeg(std::span(*message).subspan(4));
      if (!picture) continue;
      const auto index = static_cast<std::size_t>(codec::testing::read_index_stamp(**picture));
      // A misread stamp could give an index outside the stream or a chunk not yet sent; neither
      // yields a usable latency.
      if (index < units.size() && sent_ns[index] > 0) latencies_ms.push_back(static_cast<double>(at - sent_ns[index]) / 1e6);
    }
    feeder.join();
    std::uint64_t total = 0;
    for (const auto& au : units) total += au.bytes.size();
    state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
    state.counters["messages"] = static_cast<double>(latencies_ms.size());
    state.counters["decoded_share"] = static_cast<double>(counted) / static_cast<double>(total);
    g_summary["latency"] = fmt::format(
        "chunk -> WebSocket message at {} chunks/s: p50 {:.1f} ms, p99 {:.1f} ms ({} messages for {} chunks, {:.0f}% of the bytes decoded)",
        g_chunks_per_second, state.counters["p50_ms"].value, state.counters["p99_ms"].value, latencies_ms.size(), units.size(),
        100.0 * counted / total);
  }
}
BENCHMARK(BM_ChunkToWebSocketLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // statm counts in pages and its second field is the resident set, so the value is scaled by the
  // page size.
  statm >> pages >> resident;
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void BM_ResidentMemoryPerFallbackSession(benchmark::State& state) {
  const auto& units = stream_1080p();
  constexpr int kSessions = 4;
  for (auto _ : state) {
    video_forward::testing::FrameServerFixture server;
    shell::Channel page(1, [](std::string) {});
    // The stream, the server and the channel already exist at this point, so the difference covers
    // what the sessions add.
    const double before = resident_mib();
    std::vector<std::unique_ptr<video_forward::VideoForwarder>> forwarders;
    std::vector<viewer_core::VideoSink> sinks;
    std::vector<std::unique_ptr<video_forward::testing::PageClient>> clients;
    for (int s = 0; s < kSessions; ++s) {
      const std::string id = fmt::format("s{}", s);
      // The client uses the same id as its forwarder, which ties the two together.
      clients.push_back(std::make_unique<video_forward::testing::PageClient>(*server.state(), id));
      forwarders.push_back(std::make_unique<video_forward::VideoForwarder>(
          video_forward::VideoForwarderConfig{.session_id = id, .on_video = page, .frame_server = server.state()}));
      forwarders.back()->set_native_decode(true);
      sinks.push_back(forwarders.back()->make_sink());
    }
    // Two seconds of video to every session; the clients read what comes.
    std::vector<std::jthread> readers;
    std::atomic<bool> stop{false};
    for (auto& c : clients) {
      // Each reader holds a plain pointer into clients, so the readers must be joined before
      // clients is destroyed. A wait lasts at most 200 ms before stop is looked at again.
      readers.emplace_back([&stop, client = c.get()] {
        while (!stop) client->next(std::chrono::milliseconds(200));
      });
    }
    // 120 chunks at 16 ms apart take about 1.9 seconds; a shorter stream ends sooner.
    for (std::size_t i = 0; i < 120 && i < units.size(); ++i) {
      for (auto& sink : sinks) {
        const auto& au = units[i];
        (*sink)(viewer_core::VideoChunk{viewer_core::FrameBytes(au.bytes.begin(), au.bytes.end()), i, au.keyframe});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Read while sessions, clients and readers are all still alive, so their memory is included.
    const double after = resident_mib();
    // Must precede readers.clear(): the jthread destructor joins, but these loops look only at
    // this flag and would otherwise never end.
    stop = true;
    readers.clear();
    state.counters["mib_per_session"] = (after - before) / kSessions;
    g_summary["rss"] = fmt::format("resident memory per fallback session (1080p in, {} sessions): {:.1f} MiB",
                                   kSessions, (after - before) / kSessions);
    sinks.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
BENCHMARK(BM_ResidentMemoryPerFallbackSession)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the library's own flags from argv, so the loop below sees what is left. The
  // offsets 9 and 7 are the lengths of "--frames=" and "--rate=".
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--frames=")) g_frames = std::stoi(argv[i] + 9);
    // At least 1, because the feeder divides by the rate.
    if (std::string_view(argv[i]).starts_with("--rate=")) g_chunks_per_second = std::max(1, std::stoi(argv[i] + 7));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nsummary\n");
  // Stays 0 when a filter left the decode benchmark out, and the line is then dropped. The ratio
  // is guarded as well, for runs where the ffmpeg side gave no figure.
  if (g_ours_fps > 0) {
    std::printf("1080p decode + 720p JPEG, frames per CPU-second of one core: ours %.0f, ffmpeg command line %.0f (%.2fx)\n",
                g_ours_fps, g_cli_fps, g_cli_fps > 0 ? g_ours_fps / g_cli_fps : 0.0);
  }
  for (const auto& [name, line] : g_summary) std::printf("%s\n", line.c_str());
  return 0;
}
