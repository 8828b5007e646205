#pragma once
// The hand-off from a session's video sink to its "native-decode" thread: at most
// kDecodeQueueChunks chunks, offered without waiting, taken by one blocking consumer.
// Closing from either end is seen by the other: the consumer finds the end of the
// stream, the producer finds its offers refused as Closed.

#include "kestrova/viewer_core/video_chunk.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kestrova::video_forward {

inline constexpr std::size_t kDecodeQueueChunks = 8;

class ChunkQueue {
 public:
  enum class Offer { Accepted, Full, Closed };

  explicit ChunkQueue(std::size_t capacity = kDecodeQueueChunks) : capacity_(capacity) {}

  Offer try_push(viewer_core::VideoChunk chunk);
  // Waits for the next chunk; nothing once the producer has closed and the queue is empty.
  std::optional<viewer_core::VideoChunk> pop();
  std::optional<viewer_core::VideoChunk> try_pop();

  void close_producer();
  void close_consumer();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<viewer_core::VideoChunk> chunks_;
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
};

}  // namespace kestrova::video_forward
