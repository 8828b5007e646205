// Page events per second through the session event sink and an emitter shaped like the
// shell's (the event and its payload posted to the main queue, which another thread
// drains), for cursor-sized and video-sized events; plus the sink alone.
//
//   build/bench/bench_page_events

#include "kestrova/multi_session/event_sink.hpp"
#include "kestrova/shell/main_queue.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using kestrova::multi_session::SessionSinkContext;
using kestrova::viewer_core::ViewerEvent;

// Keeps the payload's size so the work cannot be optimised away.
class NullEmitter final : public kestrova::shell::EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view, std::string payload, Outcome outcome) override {
    bytes += payload.size();
    if (outcome) outcome({});
  }
  std::uint64_t bytes = 0;
};

// What the shell does per event, with a drain thread standing in for the event loop.
class QueueEmitter final : public kestrova::shell::EventEmitter {
 public:
  QueueEmitter()
      : queue_([this] {
          std::lock_guard lock(mutex_);
          wake_ = true;
          cv_.notify_one();
        }),
        loop_([this] { run(); }) {}
  ~QueueEmitter() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      cv_.notify_one();
    }
    loop_.join();
  }

  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view event, std::string payload, Outcome outcome) override {
    queue_.post([this, event = std::string(event), payload = std::move(payload), outcome = std::move(outcome)] {
      delivered += event.size() + payload.size();
      if (outcome) outcome({});
    });
  }

  std::atomic<std::uint64_t> delivered{0};

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return wake_ || stop_; });
      if (stop_) return;
      wake_ = false;
      lock.unlock();
      queue_.drain();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_ = false;
  bool stop_ = false;
  kestrova::shell::MainQueue queue_;
  std::thread loop_;
};

ViewerEvent cursor_event(std::int64_t i) {
  return ViewerEvent::CursorPosition{.x = 0.001f * static_cast<float>(i % 1000), .y = 0.5f};
}

// A download chunk the size of a large video frame: its bytes travel as base64.
ViewerEvent video_sized_event(std::size_t n) {
  return ViewerEvent::FileTransferChunk{
      .bytes = std::vector<std::uint8_t>(n, 0x5a), .transfer_id = 1, .offset = 0, .eof = false};
}

template <class Emitter>
void run(benchmark::State& state, bool video_sized) {
  auto emitter = std::make_shared<Emitter>();
  SessionSinkContext context{.events = emitter, .session_id = "3f9c2a71-session"};
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const ViewerEvent big = video_sized_event(size);
  std::int64_t i = 0;
  for (auto _ : state) {
    // The engine hands each event over by value; the copy is part of a real delivery too.
    on_session_event(context, video_sized ? big : cursor_event(i++));
  }
  state.SetItemsProcessed(state.iterations());
  if (video_sized) state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_SinkOnly_Cursor(benchmark::State& s) { run<NullEmitter>(s, false); }
void BM_SinkOnly_VideoSized(benchmark::State& s) { run<NullEmitter>(s, true); }
void BM_SinkAndShellQueue_Cursor(benchmark::State& s) { run<QueueEmitter>(s, false); }
void BM_SinkAndShellQueue_VideoSized(benchmark::State& s) { run<QueueEmitter>(s, true); }

BENCHMARK(BM_SinkOnly_Cursor)->Arg(0);
BENCHMARK(BM_SinkAndShellQueue_Cursor)->Arg(0);
BENCHMARK(BM_SinkOnly_VideoSized)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(BM_SinkAndShellQueue_VideoSized)->Arg(64 << 10)->Arg(256 << 10);

}  // namespace

BENCHMARK_MAIN();
