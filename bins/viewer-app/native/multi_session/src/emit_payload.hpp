#pragma once
// Hands one written payload to the shell; a failed delivery is logged at WARN with the event's
// fixed message and the event is dropped.

#include "kestrova/log/log.hpp"
#include "kestrova/shell/event_emitter.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrova::multi_session {

void emit_payload(shell::EventEmitter& events, std::string_view name, std::string payload,
                  std::string_view failure_message, std::string_view log_target, bool with_channel = false);

}  // namespace kestrova::multi_session
