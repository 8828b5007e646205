/*
 * A bounded queue whose sender, receiver and reservations share one mutex-guarded core. A producer
 * first reserves a place and then sends into it, so a full queue shows before a message is handed
 * over. The receiver pops in order, and its destruction closes the queue and discards what is
 * left.
 */
#include "kestrova/native_ws/frame_queue.hpp"

#include <deque>
#include <mutex>

namespace kestrova::native_ws {

namespace detail {

struct FrameQueueCore {
  FrameQueueCore(std::size_t cap, std::function<void()> w) : capacity(cap), wake(std::move(w)) {}

  const std::size_t capacity;
  const std::function<void()> wake;
  std::mutex mutex;
  std::deque<FrameMessage> messages;
  // Places handed out but neither sent nor given up yet; they count against the capacity.
  std::size_t reserved = 0;
  bool closed = false;
};

}  // namespace detail

FramePlace::FramePlace(std::shared_ptr<detail::FrameQueueCore> core) : core_(std::move(core)) {}
FramePlace::FramePlace(FramePlace&& other) noexcept : core_(std::move(other.core_)) {}

FramePlace::~FramePlace() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  --core_->reserved;
}

void FramePlace::send(FrameMessage message) && {
  // Emptying core_ keeps the destructor from giving the same place back twice.
  auto core = std::move(core_);
  {
    std::lock_guard lock(core->mutex);
    --core->reserved;
    // A consumer that left after the reservation drops the message with its queue.
    if (core->closed) return;
    core->messages.push_back(std::move(message));
  }
  // Called after the lock is released, so a wake that pops at once cannot deadlock.
  if (core->wake) core->wake();
}

std::optional<FramePlace> FrameSender::try_reserve() const {
  std::lock_guard lock(core_->mutex);
  // With capacity 2, one queued message and one open reservation already refuse a third.
  if (core_->closed || core_->messages.size() + core_->reserved >= core_->capacity) return std::nullopt;
  ++core_->reserved;
  return FramePlace(core_);
}

FrameReceiver::~FrameReceiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->closed = true;
  core_->messages.clear();
}

std::optional<FrameMessage> FrameReceiver::try_pop() {
  std::lock_guard lock(core_->mutex);
  if (core_->messages.empty()) return std::nullopt;
  FrameMessage m = std::move(core_->messages.front());
  core_->messages.pop_front();
  return m;
}

std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity, std::function<void()> wake) {
  auto core = std::make_shared<detail::FrameQueueCore>(capacity, std::move(wake));
  return {FrameSender(core), FrameReceiver(core)};
}

}  // namespace kestrova::native_ws
