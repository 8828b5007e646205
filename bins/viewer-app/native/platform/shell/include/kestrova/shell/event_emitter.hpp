#pragma once
// Named events with a JSON payload, sent to every web view of the application. Usable
// from any thread; the page's `listen(event, handler)` receives the payload.

#include "kestrova/error.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kestrova::shell {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The payload already written as compact JSON text, delivered as it is (key order and
  // number forms kept). An error when the event cannot be handed over. The default goes
  // through emit() and so loses the key order; real emitters override it.
  virtual Result<void> emit_json_text(std::string_view event, std::string payload_json) {
    auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) return Error("event payload is not JSON");
    emit(event, payload);
    return {};
  }
};

}  // namespace kestrova::shell
