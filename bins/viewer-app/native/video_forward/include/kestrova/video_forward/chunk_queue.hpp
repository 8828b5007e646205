#pragma once
// The hand-off from a session's video sink to its "native-decode" thread: at most
// kDecodeQueueChunks chunks, none older than kDecodeQueueAge, offered without waiting,
// taken by one blocking consumer. Closing from either end is seen by the other: the
// consumer finds the end of the stream, the producer finds its offers refused as Closed.

#include "kestrova/viewer_core/video_chunk.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kestrova::video_forward {

inline constexpr std::size_t kDecodeQueueChunks = 8;
inline constexpr std::chrono::milliseconds kDecodeQueueAge{250};

class ChunkQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Offer { Accepted, Full, Closed };

  explicit ChunkQueue(std::size_t capacity = kDecodeQueueChunks, Clock::duration max_age = kDecodeQueueAge)
      : capacity_(capacity), max_age_(max_age) {}

  // Full when the queue holds its count or its oldest chunk has waited past the age; the
  // chunk is then left with the caller.
  Offer try_push(viewer_core::VideoChunk&& chunk, Clock::time_point now = Clock::now());
  // Waits for the next chunk; nothing once the producer has closed and the queue is empty.
  std::optional<viewer_core::VideoChunk> pop();
  std::optional<viewer_core::VideoChunk> try_pop();

  // Drops every chunk waiting (stale, or useless after a gap).
  void discard();
  bool empty();

  void close_producer();
  void close_consumer();

 private:
  struct Queued {
    Clock::time_point since;
    viewer_core::VideoChunk chunk;
  };
  const std::size_t capacity_;
  const Clock::duration max_age_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Queued> chunks_;
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
};

}  // namespace kestrova::video_forward
