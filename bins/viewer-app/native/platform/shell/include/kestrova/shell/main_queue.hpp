#pragma once
// The one road from any thread onto the event loop's thread. Replies, events and channel
// messages all travel through it, so the page sees them in the order they were posted.
//
//   MainQueue queue([&] { schedule_drain_on_main_thread(); });
//   queue.post([] { ... });  // any thread
//   queue.drain();           // main thread, when scheduled

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrova::shell {

class MainQueue {
 public:
  using Closure = std::function<void()>;

  // `wake` asks the event loop to call drain() soon; it is called once per batch,
  // outside the queue's lock, from whichever thread posted first into an idle queue.
  explicit MainQueue(std::function<void()> wake);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(Closure closure);

  // Runs, in order, every closure posted before the call. Closures posted while it runs
  // wait for the next drain (and wake the loop again). Returns how many ran.
  std::size_t drain();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Closure> pending_;
  bool scheduled_ = false;
};

}  // namespace kestrova::shell
