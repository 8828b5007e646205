#include "emit_payload.hpp"

#include <exception>

namespace kestrova::multi_session {

void emit_payload(shell::EventEmitter& events, std::string_view name, std::string payload,
                  std::string_view failure_message, std::string_view log_target, bool with_channel) {
  // Delivery ends later, on the shell's thread: the warning then names what this call knew.
  auto report = [name = std::string(name), message = std::string(failure_message), target = std::string(log_target),
                 with_channel](Result<void> sent) {
    if (sent) return;
    if (with_channel) {
      log::warn(target, message, {{"error", sent.error()}, {"channel", name}});
    } else {
      log::warn(target, message, {{"error", sent.error()}});
    }
  };
  try {
    events.emit_json_text(name, std::move(payload), report);
  } catch (const std::exception& e) {
    report(Error(e.what()));
  }
}

}  // namespace kestrova::multi_session
