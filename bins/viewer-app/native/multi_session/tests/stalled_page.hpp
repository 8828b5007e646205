#pragma once
// An event emitter for a page that takes every event but runs none until release().

#include "kestrova/shell/event_emitter.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::multi_session::testing {

class StalledPage final : public shell::EventEmitter {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_json_text(std::string_view event, std::string payload, Outcome outcome) override {
    std::lock_guard lock(mutex_);
    got_.push_back(std::string(event) + " " + payload);
    held_.push_back(std::move(outcome));
  }
  // Runs what waits, the first `failing` of them failing; what they send meanwhile waits too.
  void release(std::size_t failing = 0) {
    std::vector<Outcome> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!held[i]) continue;
      if (i < failing) held[i](Error("the page has gone"));
      else held[i]({});
    }
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> got_;
  std::vector<Outcome> held_;
};

}  // namespace kestrova::multi_session::testing
