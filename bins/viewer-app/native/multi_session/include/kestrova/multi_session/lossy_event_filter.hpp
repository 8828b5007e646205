#pragma once
// Stands between a session's events and the page's emitter. Events the page can lose are
// bounded while the page falls behind (what it has not yet run, by count, bytes and the
// age of the oldest): audio past the bound is dropped, and of the cursor's shape or
// picture and of its position only the newest waits, to go once the page has room again.
// Every other event (session state, file operations, errors) goes straight on, in order,
// and is never dropped. A dropped event's outcome is success: losing it is how it is
// handled.
//
//   auto events = std::make_shared<LossyEventFilter>(shell_events);
//   make_session_event_sink({.events = events, ...});

#include "kestrova/shell/delivery_backlog.hpp"
#include "kestrova/shell/event_emitter.hpp"

#include <chrono>
#include <memory>

namespace kestrova::multi_session {

inline constexpr shell::DeliveryBacklog::Limits kLossyEventLimits{
    .messages = 32, .bytes = 2 * 1024 * 1024, .age = std::chrono::milliseconds(250)};

class LossyEventFilter final : public shell::EventEmitter {
 public:
  explicit LossyEventFilter(std::shared_ptr<shell::EventEmitter> page,
                            shell::DeliveryBacklog::Limits limits = kLossyEventLimits);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_json_text(std::string_view event, std::string payload_json, Outcome outcome) override;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the outcomes of deliveries under way
};

}  // namespace kestrova::multi_session
