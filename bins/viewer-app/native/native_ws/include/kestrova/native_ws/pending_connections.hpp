#pragma once
// The frame server's connections that have not yet shown an admitted request. Past the
// capacity the oldest is dropped, so clients that connect and say nothing cannot hold
// the process's descriptors; an admitted or refused connection leaves at once.
//
//   PendingConnections pending(16);
//   auto ticket = pending.add([strand, weak_socket] { post a close to the strand });
//   ... read the request ...
//   pending.settle(ticket);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kestrova::native_ws {

class PendingConnections {
 public:
  using Drop = std::function<void()>;

  explicit PendingConnections(std::size_t capacity) : capacity_(capacity) {}

  // `drop` ends the connection; it is called at most once, without the lock held.
  std::uint64_t add(Drop drop);
  // Leaves the list; a ticket already dropped or settled is ignored.
  void settle(std::uint64_t ticket);
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Drop> waiting_;  // oldest first
};

}  // namespace kestrova::native_ws
