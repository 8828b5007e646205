/*
 * Gathers closures under a lock and runs them in batches: `post` calls `wake_` only for the first
 * closure since the last `drain`, so a burst costs one wake-up.
 */
#include "kestrova/shell/main_queue.hpp"

#include <utility>

namespace kestrova::shell {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void MainQueue::post(Closure closure) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(closure));
    wake = !std::exchange(scheduled_, true);
  }
  if (wake) wake_();
}

std::size_t MainQueue::drain() {
  std::deque<Closure> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    scheduled_ = false;
  }
  // Run outside the lock, so a closure may itself post; that one waits for the next drain.
  for (auto& closure : batch) closure();
  return batch.size();
}

}  // namespace kestrova::shell
