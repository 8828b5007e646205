#include "kestrova/native_ws/pending_connections.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kestrova::native_ws {

PendingConnections::Peer PendingConnections::socket_peer(int descriptor) {
  return Peer{
      .has_bytes = [descriptor] {
        int unread = 0;
        return ::ioctl(descriptor, FIONREAD, &unread) == 0 && unread > 0;
      },
      .drop = [descriptor] { ::shutdown(descriptor, SHUT_RDWR); },
  };
}

std::optional<std::uint64_t> PendingConnections::add(Peer peer) {
  std::lock_guard lock(mutex_);
  if (waiting_.size() >= capacity_) {
    auto idle = waiting_.begin();
    while (idle != waiting_.end() && (idle->second.sending || idle->second.peer.has_bytes())) ++idle;
    if (idle == waiting_.end()) return std::nullopt;
    // Under the lock: once off the list the connection may end and its descriptor number
    // be reused.
    idle->second.peer.drop();
    waiting_.erase(idle);
  }
  const std::uint64_t ticket = next_++;
  waiting_.emplace(ticket, Waiting{std::move(peer)});
  return ticket;
}

bool PendingConnections::mark_sending(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(ticket);
  if (it == waiting_.end()) return false;
  it->second.sending = true;
  return true;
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
