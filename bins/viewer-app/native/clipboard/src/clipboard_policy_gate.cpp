/*
 * One atomic state carries the policy decision between threads, and a separate flag limits the
 * hold-back record to one for the gate's lifetime, even if the policy is decided again.
 */
#include "kestrova/clipboard_sync/clipboard_policy_gate.hpp"

#include "kestrova/log/log.hpp"

namespace kestrova::clipboard_sync {

void ClipboardPolicyGate::decide(std::optional<bool> allow_clipboard) {
  // An absent value does not compare equal to false, so a missing policy gives Allowed.
  state_.store(allow_clipboard == false ? Forbidden : Allowed, std::memory_order_release);
}

bool ClipboardPolicyGate::may_send() {
  const int s = state_.load(std::memory_order_acquire);
  // Undecided also stops the poll, but without using up the one log record.
  if (s == Forbidden) note_held_back();
  return s == Allowed;
}

bool ClipboardPolicyGate::may_write() {
  if (state_.load(std::memory_order_acquire) != Forbidden) return true;
  note_held_back();
  return false;
}

void ClipboardPolicyGate::note_held_back() {
  if (logged_.exchange(true)) return;
  log::info("viewer_app_lib", "viewer: clipboard sync off by the session's policy", {{"session_id", session_id_}});
}

}  // namespace kestrova::clipboard_sync
