#pragma once
// The frame server's connections that have not yet shown an admitted request. A client
// that connects over and over and never says anything must neither hold the process's
// descriptors nor push out the page's connection, which sends its request at once. So
// past the capacity the one dropped is the oldest that has sent nothing: no byte waits in
// its socket and its reader has seen none. A connection that has started its request is
// never dropped for a newer one; when every waiting connection has, the newcomer is
// refused instead. Each connection still waits a few seconds at most (its own deadline).
//
//   PendingConnections pending(16);
//   auto ticket = pending.add(PendingConnections::socket_peer(socket.native_handle()));
//   if (!ticket) ... refused: close the socket
//   ... wait until the socket is readable ...
//   if (!pending.mark_sending(*ticket)) ... dropped meanwhile
//   ... read the request ...
//   pending.settle(*ticket);   // before the socket closes

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace kestrova::native_ws {

class PendingConnections {
 public:
  // What the list needs of one connection. Both run under the list's lock and only while
  // the connection is on it and not yet sending, so its descriptor is still open then.
  struct Peer {
    std::function<bool()> has_bytes;  // bytes of its request wait unread
    std::function<void()> drop;       // ends it; must not close the descriptor
  };

  // A socket's peer: bytes counted with FIONREAD, dropped with a shutdown, which wakes its
  // reader with the end of the stream.
  static Peer socket_peer(int descriptor);

  explicit PendingConnections(std::size_t capacity) : capacity_(capacity) {}

  // The new connection's ticket, or nothing when it is refused.
  std::optional<std::uint64_t> add(Peer peer);
  // The connection has bytes to read and is about to read them: never dropped from now
  // on. False when it was dropped already.
  bool mark_sending(std::uint64_t ticket);
  // Leaves the list; a ticket already dropped or settled is ignored.
  void settle(std::uint64_t ticket);
  std::size_t size() const;

 private:
  struct Waiting {
    Peer peer;
    bool sending = false;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Waiting> waiting_;  // oldest first
};

}  // namespace kestrova::native_ws
