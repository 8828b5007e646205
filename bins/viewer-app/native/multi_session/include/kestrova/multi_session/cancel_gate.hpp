#pragma once
// A switch that silences callbacks for good. Callbacks run inside pass(); close() waits
// for those under way, so once it returns no callback behind the gate runs again, on
// any thread.

#include <shared_mutex>
#include <utility>

namespace kestrova::multi_session {

class CancelGate {
 public:
  // Runs `f` unless the gate is closed; false when it did not run.
  template <class F>
  bool pass(F&& f) const {
    std::shared_lock lock(mutex_);
    if (closed_) return false;
    std::forward<F>(f)();
    return true;
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
  }

  bool closed() const {
    std::shared_lock lock(mutex_);
    return closed_;
  }

 private:
  mutable std::shared_mutex mutex_;
  bool closed_ = false;
};

}  // namespace kestrova::multi_session
