/*
 * Turns what happens in a session into JSON text and hands it to the page's event emitter. Most
 * events go through the send template, which wraps the keys written by the caller's lambda and
 * derives the event name. The session status and the monitor list build their payloads themselves
 * because their shapes differ. In both paths a session id selects the "multi-" form of the event,
 * and the text is moved out only after its outer object is closed.
 */
#include "kestrova/multi_session/page_events.hpp"

#include "emit_payload.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "log_target.hpp"

#include <array>
#include <utility>

namespace kestrova::multi_session {

namespace {

// The index is the cursor kind byte, so the order must not change: kind 2 gives "text" and kind 13
// gives "none".
constexpr std::array<std::string_view, 14> kCursorCssNames = {
    "default", "pointer", "text",      "wait",       "crosshair",   "move",     "not-allowed",
    "help",    "ns-resize", "ew-resize", "nesw-resize", "nwse-resize", "progress", "none",
};

// Picks "multi-<name>" or "<name>" and writes the payload between the two callbacks'
// keys; `session_id` comes last when present.
template <class Body>
void send(shell::EventEmitter& events, std::string_view name, const SessionId& session_id, Body&& body) {
  std::string payload;
  proto::JsonWriter w(payload);
  w.begin_object();
  // The body writes only its own keys; the braces and the id belong to this function. For cursor
  // kind 2 and id "a" the event is multi-cursor-event with {"cursor":"text","session_id":"a"}.
  body(w);
  if (session_id) {
    w.key("session_id");
    w.string(*session_id);
  }
  w.end_object();
  const std::string event = session_id ? "multi-" + std::string(name) : std::string(name);
  // The failure text names the plain event, also when the "multi-" form was sent.
  emit_payload(events, event, std::move(payload), "emit " + std::string(name) + " failed", kEventsLogTarget);
}

// Writes one JSON number per byte, so the bytes 0x89 0x50 become [137,80].
void write_bytes_as_numbers(proto::JsonWriter& w, std::span<const std::uint8_t> bytes) {
  w.begin_array();
  for (std::uint8_t b : bytes) w.integer(std::uint64_t{b});
  w.end_array();
}

}  // namespace

std::string_view wire_name(SessionStatus status) {
  switch (status) {
    case SessionStatus::idle: return "idle";
    case SessionStatus::awaiting: return "awaiting";
    case SessionStatus::connecting: return "connecting";
    case SessionStatus::paired: return "paired";
    case SessionStatus::reconnecting: return "reconnecting";
    case SessionStatus::error: return "error";
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
  // when a status is added without a name.
  return "error";
}

std::string_view cursor_css_name(std::uint8_t kind) {
  // The bound check keeps an unknown kind inside the table: 14 and above read entry 0, "default".
  return kind < kCursorCssNames.size() ? kCursorCssNames[kind] : kCursorCssNames[0];
}

// The relay key is present in every payload, as null when there is no relay, while session_id and
// reconnect_remaining_secs are left out when unset. The page can therefore tell "no relay" from a
// missing key.
void emit(shell::EventEmitter& events, SessionEvent e) {
  std::string payload;
  proto::JsonWriter w(payload);
  w.begin_object();
  w.key("status");
  w.string(wire_name(e.status));
  w.key("message");
  proto::write_json(w, e.message);
  w.key("path");
  proto::write_json(w, e.path);
  w.key("relay");
  if (e.relay) {
    w.begin_object();
    w.key("display_name");
    w.string(e.relay->display_name);
    w.key("region");
    w.string(e.relay->region);
    w.end_object();
  } else {
    w.null();
  }
  if (e.session_id) {
    w.key("session_id");
    w.string(*e.session_id);
  }
  // Tests whether a value is present, not whether it is nonzero, so a countdown of 0 is still
  // written.
  if (e.reconnect_remaining_secs) {
    w.key("reconnect_remaining_secs");
    w.integer(std::uint64_t{*e.reconnect_remaining_secs});
  }
  w.end_object();
  const std::string_view name = e.session_id ? "multi-session-event" : "session-event";
  emit_payload(events, name, std::move(payload), "emit session-event failed", kEventsLogTarget,
               /*with_channel=*/true);
}

void emit_audio(shell::EventEmitter& events, std::uint64_t pts_us, std::span<const std::uint8_t> data,
                const SessionId& session_id) {
  // Sound goes as base64 text, four characters for three bytes (300 bytes become 400 characters),
  // which is shorter than the number array used for cursor pictures.
  send(events, "audio-event", session_id, [&](proto::JsonWriter& w) {
    w.key("data_b64");
    w.base64(data);
    w.key("pts_us");
    w.integer(pts_us);
  });
}

void emit_cursor(shell::EventEmitter& events, std::uint8_t kind, const SessionId& session_id) {
  send(events, "cursor-event", session_id, [&](proto::JsonWriter& w) {
    w.key("cursor");
    // The kind is turned into a CSS name on this side, so the page gets "default" for an unknown
    // kind and never the number.
    w.string(cursor_css_name(kind));
  });
}

void emit_cursor_position(shell::EventEmitter& events, float x, float y, const SessionId& session_id) {
  send(events, "cursor-position-event", session_id, [&](proto::JsonWriter& w) {
    w.key("x");
    w.f32(x);
    w.key("y");
    w.f32(y);
  });
}

void emit_cursor_image(shell::EventEmitter& events, std::span<const std::uint8_t> png, std::uint16_t hotspot_x,
                       std::uint16_t hotspot_y, const SessionId& session_id) {
  send(events, "cursor-image-event", session_id, [&](proto::JsonWriter& w) {
    w.key("png");
    write_bytes_as_numbers(w, png);
    w.key("hotspot_x");
    w.integer(std::uint64_t{hotspot_x});
    w.key("hotspot_y");
    w.integer(std::uint64_t{hotspot_y});
  });
}

void emit_host_control(shell::EventEmitter& events, std::string_view cmd, const std::optional<std::string>& error,
                       const SessionId& session_id) {
  send(events, "host-control-event", session_id, [&](proto::JsonWriter& w) {
    w.key("cmd");
    w.string(cmd);
    w.key("error");
    proto::write_json(w, error);
  });
}

// Does not use send, because the id comes first and the list sits one level deeper:
// {"session_id":"a","list":{"monitors":[...]}} with an id, {"monitors":[...]} without one.
void emit_monitors(shell::EventEmitter& events, const std::vector<proto::MonitorInfo>& monitors,
                   const SessionId& session_id) {
  std::string payload;
  proto::JsonWriter w(payload);
  // Writes a complete object, so it can stand alone as the payload or serve as the value of a key.
  auto write_list = [&] {
    w.begin_object();
    w.key("monitors");
    proto::write_json(w, monitors);
    w.end_object();
  };
  if (session_id) {
    // The list nests under `list`, after the id.
    w.begin_object();
    w.key("session_id");
    w.string(*session_id);
    w.key("list");
    write_list();
    w.end_object();
  } else {
    write_list();
  }
  emit_payload(events, session_id ? "multi-monitors-event" : "monitors-event", std::move(payload),
               "emit monitors-event failed", kEventsLogTarget);
}

void emit_encoder(shell::EventEmitter& events, std::string_view backend, bool hardware, const SessionId& session_id) {
  send(events, "encoder-event", session_id, [&](proto::JsonWriter& w) {
    w.key("backend");
    w.string(backend);
    w.key("hardware");
    w.boolean(hardware);
  });
}

void emit_host_locked(shell::EventEmitter& events, bool locked, const SessionId& session_id) {
  send(events, "host-locked-event", session_id, [&](proto::JsonWriter& w) {
    w.key("locked");
    w.boolean(locked);
  });
}

void emit_netstats(shell::EventEmitter& events, double rtt_ms, double loss_pct, const SessionId& session_id) {
  send(events, "netstats-event", session_id, [&](proto::JsonWriter& w) {
    w.key("rtt_ms");
    w.f64(rtt_ms);
    w.key("loss_pct");
    w.f64(loss_pct);
  });
}

}  // namespace kestrova::multi_session
