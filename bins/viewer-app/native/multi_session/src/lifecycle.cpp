/*
 * Writes a session's lifecycle event as JSON and sends it to the page. The object is built by
 * appending to a string, with the status turned into its wire name and the policy nested when
 * there is one. The emit function then hands the text to the shared delivery helper, which logs a
 * failure under the registry's log target.
 */
#include "kestrova/multi_session/lifecycle.hpp"

#include "emit_payload.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "log_target.hpp"

namespace kestrova::multi_session {

std::string_view wire_name(LifecycleStatus status) {
  switch (status) {
    case LifecycleStatus::idle: return "idle";
    case LifecycleStatus::connecting: return "connecting";
    case LifecycleStatus::connected: return "connected";
    case LifecycleStatus::disconnected: return "disconnected";
    case LifecycleStatus::error: return "error";
  }
  // Reached only by a value outside the named cases, which is then shown as an error. Leaving out
  // a default lets the compiler warn about a missing case.
  return "error";
}

namespace {

// An unset flag leaves its key out, so the page can tell "not stated" from an explicit false: a
// policy with only allow_audio set to false gives {"allow_audio":false}.
void write_flag(proto::JsonWriter& w, std::string_view key, const std::optional<bool>& flag) {
  if (!flag) return;
  w.key(key);
  w.boolean(*flag);
}

void write_policy(proto::JsonWriter& w, const LifecyclePolicy& p) {
  w.begin_object();
  write_flag(w, "remove_remote_wallpaper", p.remove_remote_wallpaper);
  write_flag(w, "show_remote_cursor", p.show_remote_cursor);
  write_flag(w, "allow_input_blocking", p.allow_input_blocking);
  write_flag(w, "allow_audio", p.allow_audio);
  write_flag(w, "allow_blackout", p.allow_blackout);
  write_flag(w, "allow_clipboard", p.allow_clipboard);
  write_flag(w, "allow_file_transfer", p.allow_file_transfer);
  w.end_object();
}

}  // namespace

void append_lifecycle_json(const MultiSessionEvent& e, std::string& out) {
  proto::JsonWriter w(out);
  w.begin_object();
  w.key("session_id");
  w.string(e.session_id);
  w.key("status");
  w.string(wire_name(e.status));
  w.key("target_device_id");
  proto::write_json(w, e.target_device_id);
  w.key("target_label");
  proto::write_json(w, e.target_label);
  w.key("error");
  proto::write_json(w, e.error);
  // Unlike the keys above, which are written whatever their value, this one is left out when there
  // is no policy.
  if (e.effective_policy) {
    w.key("effective_policy");
    write_policy(w, *e.effective_policy);
  }
  w.end_object();
}

std::string lifecycle_json(const MultiSessionEvent& e) {
  std::string out;
  append_lifecycle_json(e, out);
  return out;
}

void emit_lifecycle(shell::EventEmitter& events, const MultiSessionEvent& e) {
  emit_payload(events, kLifecycleEvent, lifecycle_json(e), "emit multi-session-lifecycle failed",
               kRegistryLogTarget);
}

}  // namespace kestrova::multi_session
