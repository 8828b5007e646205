#pragma once
// The status record of one session as the page shows it ("multi-session-event").

#include "kestrova/multi_session/relay_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::multi_session {

enum class SessionStatus { idle, awaiting, connecting, paired, reconnecting, error };

std::string_view wire_name(SessionStatus status);

struct SessionEvent {
  SessionStatus status = SessionStatus::idle;
  std::optional<std::string> message{};
  std::optional<std::string> path{};  // "relay" or "direct"
  std::optional<RelayInfo> relay{};
  std::optional<std::string> session_id{};  // key left out when absent
  std::optional<std::uint32_t> reconnect_remaining_secs{};  // key left out when absent
  bool operator==(const SessionEvent&) const = default;
};

}  // namespace kestrova::multi_session
