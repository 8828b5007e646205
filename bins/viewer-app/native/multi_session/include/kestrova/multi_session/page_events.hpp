#pragma once
// The session-view page events: one emitter per event, each writing a compact JSON
// payload with a fixed key order and handing it to the shell's emitter.
//
// With a session id an event goes out as "multi-<name>" and its payload carries
// `session_id`; without one it goes out as "<name>" and has no `session_id` key.
// None of them fails towards its caller: a failed emit is logged at WARN
// ("emit <name> failed") and the event is dropped.

#include "kestrova/multi_session/session_event.hpp"
#include "kestrova/proto/host_status.hpp"
#include "kestrova/shell/event_emitter.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::multi_session {

using SessionId = std::optional<std::string>;

// The CSS cursor name of an engine cursor kind; "default" outside 0..13.
std::string_view cursor_css_name(std::uint8_t kind);

void emit(shell::EventEmitter& events, SessionEvent event);
void emit_audio(shell::EventEmitter& events, std::uint64_t pts_us, std::span<const std::uint8_t> data,
                const SessionId& session_id);
void emit_cursor(shell::EventEmitter& events, std::uint8_t kind, const SessionId& session_id);
void emit_cursor_position(shell::EventEmitter& events, float x, float y, const SessionId& session_id);
void emit_cursor_image(shell::EventEmitter& events, std::span<const std::uint8_t> png, std::uint16_t hotspot_x,
                       std::uint16_t hotspot_y, const SessionId& session_id);
void emit_host_control(shell::EventEmitter& events, std::string_view cmd, const std::optional<std::string>& error,
                       const SessionId& session_id);
void emit_monitors(shell::EventEmitter& events, const std::vector<proto::MonitorInfo>& monitors,
                   const SessionId& session_id);
void emit_encoder(shell::EventEmitter& events, std::string_view backend, bool hardware, const SessionId& session_id);
void emit_host_locked(shell::EventEmitter& events, bool locked, const SessionId& session_id);
void emit_netstats(shell::EventEmitter& events, double rtt_ms, double loss_pct, const SessionId& session_id);

}  // namespace kestrova::multi_session
