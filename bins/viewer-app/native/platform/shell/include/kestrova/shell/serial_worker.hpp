#pragma once
// One thread of its own that runs the tasks given to it one at a time, in the order they
// were given: work that must keep its order (writes to one file) but has no business on
// the main thread.
//
//   SerialWorker files("kr-files");
//   files.post([] { ... });  // returns at once
//
// Destroying it runs what was already given, then ends the thread; it must not be
// destroyed by one of its own tasks.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova::shell {

class SerialWorker {
 public:
  explicit SerialWorker(std::string thread_name);
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  ~SerialWorker();

  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::string name_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace kestrova::shell
