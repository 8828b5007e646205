#pragma once
// Named events with a JSON payload, sent to every web view of the application. Usable
// from any thread; the page's `listen(event, handler)` receives the payload.

#include "kestrova/error.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace kestrova::shell {

class EventEmitter {
 public:
  // How one delivery ended: success once the page's listeners have run, else why the page
  // did not get the event (no page of ours, a page that has gone, a script error). Runs
  // once, on whichever thread learns it (the shell's main thread for the real one).
  using Outcome = std::function<void(Result<void>)>;

  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The payload already written as compact JSON text, delivered as it is (key order and
  // number forms kept). The default goes through emit(), and so loses the key order and
  // reports success on hand-over; real emitters override it.
  virtual void emit_json_text(std::string_view event, std::string payload_json, Outcome outcome) {
    auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) {
      if (outcome) outcome(Error("event payload is not JSON"));
      return;
    }
    emit(event, payload);
    if (outcome) outcome({});
  }
};

}  // namespace kestrova::shell
