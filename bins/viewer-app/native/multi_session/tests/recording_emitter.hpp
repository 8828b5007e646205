/*
 * Runs the hook, then either reports failure through the outcome callback or stores the event
 * under a mutex and reports success. Tests read back a copy through events() and reset with
 * clear(). The hook and the failure text are not covered by the mutex, so set them while no other
 * thread emits.
 */
#pragma once
// An event emitter that keeps what it was given, or fails its delivery on demand.

#include "kestrova/shell/event_emitter.hpp"

#include <functional>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::multi_session::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
  friend void PrintTo(const EmittedEvent& e, std::ostream* os) { *os << e.name << " " << e.payload; }
};

class RecordingEmitter final : public shell::EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override {
    throw std::logic_error("page events go out as written text");
  }

  void emit_json_text(std::string_view event, std::string payload_json, Outcome outcome) override {
    // Runs before the mutex is taken, so a hook may call events() or clear() itself.
    if (on_emit) on_emit(event);
    if (!fail_with.empty()) {
      if (outcome) outcome(Error(fail_with));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    // Called after the lock's scope has ended, so the callback can read events().
    if (outcome) outcome({});
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::string fail_with;  // non-empty: every emit fails with this text
  std::function<void(std::string_view event)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

}  // namespace kestrova::multi_session::testing
