/*
 * Limits the messages still awaiting delivery by their count, total bytes and the age of the
 * oldest. `try_add` queues an entry and `done` removes the oldest, so completions must come in the
 * order of the adds.
 */
#include "kestrova/shell/delivery_backlog.hpp"

namespace kestrova::shell {

// Call with `mutex_` held. An empty backlog accepts any size, so a message above the byte limit
// can still go alone.
bool DeliveryBacklog::has_room_locked(std::size_t bytes, Clock::time_point now) const {
  if (waiting_.empty()) return true;
  return waiting_.size() < limits_.messages && bytes_ + bytes <= limits_.bytes &&
         now - waiting_.front().since <= limits_.age;
}

bool DeliveryBacklog::has_room(std::size_t bytes, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return has_room_locked(bytes, now);
}

bool DeliveryBacklog::try_add(std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!has_room_locked(bytes, now)) return false;
  waiting_.push_back({now, bytes});
  bytes_ += bytes;
  return true;
}

void DeliveryBacklog::done() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return;
  bytes_ -= waiting_.front().bytes;
  waiting_.pop_front();
}

std::size_t DeliveryBacklog::messages() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t DeliveryBacklog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace kestrova::shell
