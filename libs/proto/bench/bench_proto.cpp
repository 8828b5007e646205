// Wire message throughput, and the memory one large download chunk costs to read.
//
//   build/bench/bench_proto [--benchmark_filter=DownloadChunk]

#include "kestrova/proto/json.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Heap bytes in use and their high-water mark, counted by the replaced
// operator new/delete below.
std::atomic<std::size_t> g_in_use{0};
// Raised by allocations that exceed it, and set back to the current use before each measured chunk
// read.
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a real pointer even for size zero.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  // Counts the usable size, which can be larger than n. counted_free asks for the same figure, so
  // additions and subtractions cancel out.
  const std::size_t now = g_in_use += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has recorded one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  // The size has to be read while the block is still allocated.
  g_in_use -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size, as the allocator reports it itself.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace kestrova::proto {
namespace {

const InputEvent kKeyEvent = InputEvent::Key{.key = Key::KeyA, .pressed = true, .mods = {.shift = true}};
const InputEvent kMove = InputEvent::MouseMove{.x = 0.4375f, .y = 0.71875f};

// Argument 0 measures the key event and 1 the mouse move.
void BM_InputEventWrite(benchmark::State& state) {
  const InputEvent& ev = state.range(0) == 0 ? kKeyEvent : kMove;
  std::string out;
  // clear() keeps the capacity, so rounds whose text fits in 256 bytes do not grow the buffer.
  out.reserve(256);
  for (auto _ : state) {
    out.clear();
    append_json(ev, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(state.range(0) == 0 ? "Key" : "MouseMove");
}
BENCHMARK(BM_InputEventWrite)->Arg(0)->Arg(1);

void BM_InputEventRead(benchmark::State& state) {
  // Built once outside the loop, so only the parsing is timed.
  const std::string text = to_json(state.range(0) == 0 ? kKeyEvent : kMove);
  for (auto _ : state) {
    auto ev = from_json<InputEvent>(text);
    if (!ev) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(ev);
  }
  state.SetLabel(state.range(0) == 0 ? "Key" : "MouseMove");
}
BENCHMARK(BM_InputEventRead)->Arg(0)->Arg(1);

// Reads one 16 MiB DownloadChunk from its JSON text; the counters give the
// heap high-water mark above what was in use before, against the payload.
void BM_DownloadChunkRead(benchmark::State& state) {
  const std::size_t payload = std::size_t{16} << 20;
  std::string text;
  {
    Bytes bytes(payload);
    // i * 131 alone would repeat every 256 bytes; the added i >> 9 shifts the pattern by one every
    // 512 bytes.
    for (std::size_t i = 0; i < payload; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    text = to_json(FileStreamServer(FileStreamServer::DownloadChunk{
        .transfer_id = 7, .offset = 1 << 30, .bytes = std::move(bytes), .eof = false}));
  }
  std::size_t worst = 0;
  for (auto _ : state) {
    // The base already includes the JSON text, so the peak measures only what reading adds. The
    // message dies at the end of the inner scope, before the next base is taken.
    const std::size_t base = g_in_use.load();
    g_peak = base;
    {
      auto msg = from_json<FileStreamServer>(text);
      if (!msg) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(msg);
    }
    worst = std::max(worst, g_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload));
  state.counters["json_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(worst) / (1 << 20);
  state.counters["peak_x_payload"] = static_cast<double>(worst) / static_cast<double>(payload);
  // Adds the text back, since the base left it out of worst.
  state.counters["with_text_x_payload"] = static_cast<double>(worst + text.size()) / static_cast<double>(payload);
}
BENCHMARK(BM_DownloadChunkRead)->Unit(benchmark::kMillisecond);

Bytes sample_bytes(std::size_t n) {
  Bytes b(n);
  // The multiplication comes before the shift, so byte 1 is the low byte of 324027, or 0xbb. The
  // data is the same in every run.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return b;
}

void BM_Base64Encode(benchmark::State& state) {
  const Bytes bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    // encode_append adds to the end, so without clearing the text would grow each round.
    out.clear();
    base64_bytes::encode_append(bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode)->Arg(1 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64_bytes::encode(sample_bytes(static_cast<std::size_t>(state.range(0))));
  Bytes out;
  for (auto _ : state) {
    auto r = base64_bytes::decode_into(text, out);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decoded bytes and not text length, so the rate compares directly with the encoder's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 20);

}  // namespace
}  // namespace kestrova::proto

BENCHMARK_MAIN();
