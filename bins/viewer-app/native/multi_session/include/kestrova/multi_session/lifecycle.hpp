#pragma once
// The registry's view of one session, sent to the page as "multi-session-lifecycle" and
// returned by multi_list.
//
//   emit_lifecycle(*events, {.session_id = id, .status = LifecycleStatus::connecting});

#include "kestrova/multi_session/lifecycle_policy.hpp"
#include "kestrova/shell/event_emitter.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::multi_session {

inline constexpr std::string_view kLifecycleEvent = "multi-session-lifecycle";

enum class LifecycleStatus { idle, connecting, connected, disconnected, error };

std::string_view wire_name(LifecycleStatus status);

struct MultiSessionEvent {
  std::string session_id{};
  LifecycleStatus status = LifecycleStatus::connecting;
  std::optional<std::string> target_device_id{};
  std::optional<std::string> target_label{};
  std::optional<std::string> error{};
  std::optional<LifecyclePolicy> effective_policy{};  // key left out when absent
  bool operator==(const MultiSessionEvent&) const = default;
};

// Compact JSON, keys in field order.
std::string lifecycle_json(const MultiSessionEvent& event);
void append_lifecycle_json(const MultiSessionEvent& event, std::string& out);

// Never fails towards the caller: a failed emit is logged at WARN and dropped.
// Call it without the registry lock.
void emit_lifecycle(shell::EventEmitter& events, const MultiSessionEvent& event);

}  // namespace kestrova::multi_session
