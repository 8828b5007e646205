/*
 * Bounds the connections that wait before their request is accepted. Newcomers enter an open pool
 * under rising tickets; when it is full the oldest leaves, either dropped or, if its unread bytes
 * already prove the token, moved to a reserved pool that add never evicts from. The caller keeps
 * the ticket, calls prove before admitting and settle once the connection no longer waits. One
 * mutex guards both pools.
 */
#include "kestrova/native_ws/pending_connections.hpp"

#include <sys/socket.h>

#include <string>

namespace kestrova::native_ws {

// Both callbacks keep just the descriptor number, so it must stay open until the ticket is
// settled; a reused number would reach another connection.
PendingConnections::Peer PendingConnections::socket_peer(int descriptor) {
  return Peer{
      .peek =
          [descriptor](std::span<char> out) -> std::size_t {
            // Peeking leaves the bytes for the connection's own reader, and not waiting matters
            // because add calls this with the mutex held.
            const ssize_t n = ::recv(descriptor, out.data(), out.size(), MSG_PEEK | MSG_DONTWAIT);
            return n > 0 ? static_cast<std::size_t>(n) : 0;
          },
      .drop = [descriptor] { ::shutdown(descriptor, SHUT_RDWR); },
  };
}

PendingConnections::PendingConnections(std::size_t open_capacity, std::size_t reserved_capacity,
                                       std::string_view token)
    : open_capacity_(open_capacity), reserved_capacity_(reserved_capacity), proof_(token) {}

bool PendingConnections::proven_by_unread_bytes(const Peer& peer) const {
  std::string first(proof_.size(), '\0');
  first.resize(peer.peek(first));
  return proof_.judge(first) == RequestProof::Verdict::kProven;
}

std::uint64_t PendingConnections::add(Peer peer) {
  std::lock_guard lock(mutex_);
  // The empty check ends the loop at capacity 0, where the newcomer is still added.
  while (!open_.empty() && open_.size() >= open_capacity_) {
    const auto oldest = open_.begin();
    if (reserved_.size() < reserved_capacity_ && proven_by_unread_bytes(oldest->second)) {
      reserved_.insert(oldest->first);
    } else {
      oldest->second.drop();
    }
    open_.erase(oldest);
  }
  const std::uint64_t ticket = next_++;
  open_.emplace(ticket, std::move(peer));
  return ticket;
}

bool PendingConnections::prove(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (reserved_.contains(ticket)) return true;  // moved there before it was dropped
  const auto it = open_.find(ticket);
  // With the reserved pool full the ticket stays open, so a later prove can succeed after a
  // settle.
  if (it == open_.end() || reserved_.size() >= reserved_capacity_) return false;
  open_.erase(it);
  reserved_.insert(ticket);
  return true;
}

void PendingConnections::settle(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  open_.erase(ticket);
  reserved_.erase(ticket);
}

std::size_t PendingConnections::open_size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t PendingConnections::reserved_size() const {
  std::lock_guard lock(mutex_);
  return reserved_.size();
}

}  // namespace kestrova::native_ws
