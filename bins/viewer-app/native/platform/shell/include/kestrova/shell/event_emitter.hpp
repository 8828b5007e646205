#pragma once
// Named events with a JSON payload, sent to every web view of the application. Usable
// from any thread; the page's `listen(event, handler)` receives the payload.

#include <nlohmann/json.hpp>

#include <string_view>

namespace kestrova::shell {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace kestrova::shell
