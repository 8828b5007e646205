#include "kestrova/native_ws/pending_connections.hpp"

namespace kestrova::native_ws {

std::uint64_t PendingConnections::add(Drop drop) {
  Drop oldest;
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_++;
    waiting_.emplace(ticket, std::move(drop));
    if (waiting_.size() > capacity_) {
      auto first = waiting_.begin();
      oldest = std::move(first->second);
      waiting_.erase(first);
    }
  }
  if (oldest) oldest();
  return ticket;
}

void PendingConnections::settle(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  waiting_.erase(ticket);
}

std::size_t PendingConnections::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace kestrova::native_ws
