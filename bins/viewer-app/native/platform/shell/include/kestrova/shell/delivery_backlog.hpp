#pragma once
// What has been handed to the page and not yet taken by it: how many messages, how many
// bytes, and how long the oldest has waited. A producer that sees the page fall behind
// drops what the page can lose instead of queuing it without bound. The page takes its
// messages in the order they were handed over, so each end of a delivery is the oldest's.
// Thread-safe.
//
//   DeliveryBacklog backlog({.messages = 8, .bytes = 8 << 20, .age = 250ms});
//   if (backlog.try_add(size)) channel.send(message, [&] { backlog.done(); });
//   else drop(message);

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace kestrova::shell {

class DeliveryBacklog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t messages;
    std::size_t bytes;
    Clock::duration age;
  };

  explicit DeliveryBacklog(Limits limits) : limits_(limits) {}

  // True when a message of `bytes` more keeps within every limit; when nothing waits, any
  // message does (one larger than the byte limit too).
  bool has_room(std::size_t bytes, Clock::time_point now = Clock::now()) const;
  // Counts the message as waiting when there is room for it; false (and nothing counted)
  // otherwise.
  bool try_add(std::size_t bytes, Clock::time_point now = Clock::now());
  // The oldest waiting message has been taken by the page, or lost with it.
  void done();

  std::size_t messages() const;
  std::size_t bytes() const;

 private:
  bool has_room_locked(std::size_t bytes, Clock::time_point now) const;

  struct Waiting {
    Clock::time_point since;
    std::size_t bytes;
  };
  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Waiting> waiting_;
  std::size_t bytes_ = 0;
};

}  // namespace kestrova::shell
