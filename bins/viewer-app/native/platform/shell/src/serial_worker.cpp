/*
 * Runs posted tasks one at a time, in order, on its own thread. The destructor waits until the
 * tasks already queued have run.
 */
#include "kestrova/shell/serial_worker.hpp"

#include <pthread.h>

namespace kestrova::shell {

SerialWorker::SerialWorker(std::string thread_name) : name_(std::move(thread_name)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    // Set under the lock, so the worker cannot miss the change between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing given is left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so a task may post another.
    task();
  }
}

}  // namespace kestrova::shell
