#pragma once
// The frame server's connections that have not yet shown an admitted request, in two
// pools. A connection whose first bytes carry the token (see request_proof.hpp) is the
// page's: it holds a place in a small reserved pool that nothing else can take or free.
// Every other one, silent or part-way through some request, holds a place in the open
// pool, and past its capacity the oldest of those is dropped for the newcomer. Only the
// token proves anything: bytes short of it, however many connections send them, earn no
// protection, and the page's connection, which sends its request at once, loses its place
// only if the open pool turns over entirely during its short gap before the request.
// Before an open connection is dropped its unread bytes are looked at: a page connection
// whose request has arrived but not yet been read is moved to the reserved pool instead.
// Each connection still waits a few seconds at most (its own deadline).
//
//   PendingConnections pending(1024, 16, token);
//   auto ticket = pending.add(PendingConnections::socket_peer(socket.native_handle()));
//   ... read the first bytes; RequestProof says proven ...
//   if (!pending.prove(ticket)) ... dropped meanwhile, or the reserved pool is full
//   ... read the request ...
//   pending.settle(ticket);   // before the socket closes

#include "kestrova/native_ws/request_proof.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

namespace kestrova::native_ws {

class PendingConnections {
 public:
  // What the pools need of one connection. Both run under the pools' lock and only while
  // the connection is in the open pool, so its descriptor is still open then.
  struct Peer {
    // Copies up to `out.size()` of the bytes that wait unread, leaving them unread; how many.
    std::function<std::size_t(std::span<char> out)> peek;
    std::function<void()> drop;  // ends it; must not close the descriptor
  };

  // A socket's peer: unread bytes peeked with recv(MSG_PEEK), dropped with a shutdown,
  // which wakes its reader with the end of the stream.
  static Peer socket_peer(int descriptor);

  PendingConnections(std::size_t open_capacity, std::size_t reserved_capacity, std::string_view token);

  // The new connection's ticket; it starts in the open pool.
  std::uint64_t add(Peer peer);
  // Its first bytes carried the token: it moves to the reserved pool and is never dropped.
  // False when it was dropped already or the reserved pool is full.
  bool prove(std::uint64_t ticket);
  // Leaves whichever pool it is in; a ticket already dropped or settled is ignored.
  void settle(std::uint64_t ticket);

  std::size_t open_capacity() const { return open_capacity_; }
  std::size_t open_size() const;
  std::size_t reserved_size() const;

 private:
  // Under the lock: its descriptor may close, and its number be reused, once it is off the pool.
  bool proven_by_unread_bytes(const Peer& peer) const;

  const std::size_t open_capacity_;
  const std::size_t reserved_capacity_;
  const RequestProof proof_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Peer> open_;  // oldest first
  std::set<std::uint64_t> reserved_;
};

}  // namespace kestrova::native_ws
