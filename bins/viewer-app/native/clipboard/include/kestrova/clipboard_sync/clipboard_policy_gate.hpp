#pragma once
// Whether a session's effective policy lets its clipboard sync run. Shared by the
// session's poll task, its host-to-local writes and whoever learns the policy.
//
// It starts undecided: until the session has been resolved, the poll sends nothing, so
// nothing of the local clipboard is queued for a host whose policy may forbid it. The
// session task decides it once resolved: allowed unless the policy says
// allow_clipboard = false (a code session has no policy: allowed). The first time the
// gate holds something back it logs once.

#include <atomic>
#include <optional>
#include <string>

namespace kestrova::clipboard_sync {

class ClipboardPolicyGate {
 public:
  explicit ClipboardPolicyGate(std::string session_id) : session_id_(std::move(session_id)) {}

  // `allow_clipboard` as the effective policy gives it (absent when it says nothing
  // or there is no policy). May be called again after a later resolution.
  void decide(std::optional<bool> allow_clipboard);

  // Undecided or forbidden: the poll skips its tick.
  bool may_send();
  // Forbidden: a host value is not written locally. (Undecided cannot happen for a
  // host value; it is allowed then.)
  bool may_write();

 private:
  enum State : int { Undecided, Allowed, Forbidden };
  void note_held_back();
  std::string session_id_;
  std::atomic<int> state_{Undecided};
  std::atomic<bool> logged_{false};
};

}  // namespace kestrova::clipboard_sync
