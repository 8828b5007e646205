/*
 * Runs a function to completion on a new thread with a stack size the caller picks, and reports a
 * failure to start or a thrown exception as an error. Caller and thread share one Job, which the
 * caller reads only after the join.
 */
#include "kestrova/app/stack_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace kestrova::app {

std::string_view display(StackThreadError e) {
  switch (e) {
    case StackThreadError::Spawn: return "could not create the thread";
    case StackThreadError::Thrown: return "the thread's function failed";
  }
  return "thread error";
}

namespace {

struct Job {
  const std::function<void()>* fn;
  std::optional<std::string> failure;
};

// An exception that left a thread's entry function would end the process, so both handlers turn it
// into text for the caller.
void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

Result<void> run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  auto spawn_failed = [](int rc) {
    return Error(StackThreadError::Spawn).context(std::error_code(rc, std::system_category()).message());
  };
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return spawn_failed(rc);
  Job job{&fn, std::nullopt};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // A refused stack size skips creation. pthread calls return their error number instead of
  // setting errno, so rc is what gets reported.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return spawn_failed(rc);
  // The thread borrows job and fn by pointer, so returning before this join would leave it with
  // dangling pointers.
  pthread_join(thread, nullptr);
  if (job.failure) return Error(StackThreadError::Thrown).context(*job.failure);
  return {};
}

}  // namespace kestrova::app
