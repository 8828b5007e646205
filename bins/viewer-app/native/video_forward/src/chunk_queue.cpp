/*
 * One mutex guards the deque and both closing flags, and the condition variable wakes the consumer
 * blocked in pop(). The two closes differ: chunks already queued outlive close_producer() and are
 * still handed out, while close_consumer() discards them.
 */
#include "kestrova/video_forward/chunk_queue.hpp"

namespace kestrova::video_forward {

ChunkQueue::Offer ChunkQueue::try_push(viewer_core::VideoChunk&& chunk, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (consumer_gone_) return Offer::Closed;
    // The front is the oldest entry, so its age speaks for the queue: at the default limit it
    // still admits at 250 ms and refuses at 251.
    if (chunks_.size() >= capacity_ || (!chunks_.empty() && now - chunks_.front().since > max_age_))
      return Offer::Full;
    // The chunk is moved from only here, so a refused caller can offer it again after discard().
    chunks_.push_back({now, std::move(chunk)});
  }
  ready_.notify_one();
  return Offer::Accepted;
}

std::optional<viewer_core::VideoChunk> ChunkQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !chunks_.empty() || producer_gone_; });
  if (chunks_.empty()) return std::nullopt;
  auto chunk = std::move(chunks_.front().chunk);
  chunks_.pop_front();
  return chunk;
}

std::optional<viewer_core::VideoChunk> ChunkQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  auto chunk = std::move(chunks_.front().chunk);
  chunks_.pop_front();
  return chunk;
}

void ChunkQueue::discard() {
  std::lock_guard lock(mutex_);
  chunks_.clear();
}

bool ChunkQueue::empty() {
  std::lock_guard lock(mutex_);
  return chunks_.empty();
}

void ChunkQueue::close_producer() {
  {
    std::lock_guard lock(mutex_);
    producer_gone_ = true;
  }
  ready_.notify_all();
}

void ChunkQueue::close_consumer() {
  std::lock_guard lock(mutex_);
  consumer_gone_ = true;
  chunks_.clear();
}

}  // namespace kestrova::video_forward
