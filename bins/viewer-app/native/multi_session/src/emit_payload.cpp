#include "emit_payload.hpp"

#include <exception>

namespace kestrova::multi_session {

void emit_payload(shell::EventEmitter& events, std::string_view name, std::string payload,
                  std::string_view failure_message, std::string_view log_target, bool with_channel) {
  Result<void> sent = Error("emitter threw");
  try {
    sent = events.emit_json_text(name, std::move(payload));
  } catch (const std::exception& e) {
    sent = Error(e.what());
  }
  if (sent) return;
  if (with_channel) {
    log::warn(log_target, failure_message, {{"error", sent.error()}, {"channel", name}});
  } else {
    log::warn(log_target, failure_message, {{"error", sent.error()}});
  }
}

}  // namespace kestrova::multi_session
