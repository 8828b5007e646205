#pragma once
// Keyboard capture: while on, every key of the key table goes to one remote session and
// to nothing else here (this program's own window included). Each key's physical press
// and release becomes a Key input event with the modifiers held at that moment. Keys
// outside the table reach the focused window as usual, except while a table key is held
// (Shift and a volume key, say): then they are swallowed unsent. Capture ends when a key
// cannot be delivered, when the system takes the keyboard back, or on disable.
// Each start and end is reported through `on_change` (the page's
// "keyboard-capture-changed").
//
//   KeyboardCapture capture(
//       [&](std::string_view id, proto::InputEvent e) { return sessions.try_send_input(id, std::move(e)); },
//       [&](bool on) { events->emit("keyboard-capture-changed", on); });
//   capture.set_keyboard_capture(session_id, true);   // main thread; waits for the grab

#include "kestrova/error.hpp"
#include "kestrova/keyboard_capture/x11_key_grab.hpp"
#include "kestrova/proto/input_event.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova::keyboard_capture {

// The texts the page shows when capture cannot start.
inline constexpr std::string_view kPermissionText =
    "Accessibility permission required: grant Kestrova Viewer in System Settings → Privacy & Security → "
    "Accessibility, then turn on Capture keyboard again.";
inline constexpr std::string_view kTapFailedText = "CGEventTapCreate failed (Accessibility permission?)";
// The grab works on an X display and sees only keys meant for X windows: a window on a
// Wayland display (or no X display at all) would be "captured" and get nothing.
inline constexpr std::string_view kUnavailableText =
    "Keyboard capture is not available here: it needs an X11 session (this window is not on an X display).";

struct KeyboardCaptureOptions {
  std::string display_name;  // empty: $DISPLAY
  // Whether the window the keys would otherwise reach is on that X display; when it is
  // not, capture is unavailable.
  bool window_on_x11 = true;
};

class KeyboardCapture {
 public:
  // The session registry's try_send_input: true when the event was queued.
  using InputSink = std::function<bool(std::string_view session_id, proto::InputEvent event)>;
  using ChangeListener = std::function<void(bool active)>;

  using Options = KeyboardCaptureOptions;

  KeyboardCapture(InputSink sink, ChangeListener on_change, Options options = {});
  // Ends a running capture (without an event: nobody is listening any more).
  ~KeyboardCapture();
  KeyboardCapture(const KeyboardCapture&) = delete;
  KeyboardCapture& operator=(const KeyboardCapture&) = delete;

  // The page's command: starts capture for the session (replacing one for another
  // session) or ends it. Errors are the texts the page shows.
  Result<void> set_keyboard_capture(std::string_view session_id, bool enabled);

  Result<void> install(std::string session_id);
  void disable();
  // Ends capture only when it belongs to this session (the session is closing).
  void disable_for_session(std::string_view session_id);

  bool active() const { return active_; }
  // The running grab, or nullptr; for tests.
  const X11KeyGrab* grab_for_testing() const;

 private:
  struct Context;

  // On the grab thread. False ends the grab.
  bool on_key(std::uint8_t keycode, bool pressed);
  void on_grab_lost();
  // Ends the capture that `ctx` belongs to and marks the grab as ending; false (and
  // nothing done) when another capture has replaced it meanwhile.
  bool end_by_itself(const std::shared_ptr<Context>& ctx);

  InputSink sink_;
  ChangeListener on_change_;
  Options options_;
  // Never two of these three locks at once.
  std::mutex ctx_mutex_;
  std::shared_ptr<Context> ctx_;
  std::atomic<bool> active_{false};
  // The grab thread is ending by itself (a failed delivery or a lost grab).
  std::atomic<bool> grab_ending_{false};
  mutable std::mutex grab_mutex_;
  std::unique_ptr<X11KeyGrab> grab_;
};

}  // namespace kestrova::keyboard_capture
