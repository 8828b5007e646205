#pragma once
// A grab of the given keys on the X server, on a thread of its own named "kr-viewer-kbd-c"
// (the system keeps 15 characters of "kr-viewer-kbd-capture"). Each of those keys is
// grabbed with every modifier combination, so other keys still reach the focused window.
// From the press of a grabbed key until every key is up again the whole keyboard is
// grabbed: the releases, and keys pressed meanwhile, come here too, so the other side
// never sees a press without its release. Key events come to `key` as the X key code.
// A combination another client grabbed first stays with it (see held_elsewhere()). The
// grab ends when `key` answers false, when the object is destroyed, or when the
// connection breaks (`lost`).
//
// The thread has its own connection, through XCB, so that a broken connection is an
// error value here rather than the toolkit's fatal handler.

#include "kestrova/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::keyboard_capture {

enum class GrabError {
  NoDisplay,  // the X server cannot be reached
  Refused,    // another client holds the keyboard, or the server refuses every key
  NoReport,   // the thread ended or timed out without saying how the grab went
  Spawn,      // the thread could not be started
};
std::string_view display(GrabError e);

class X11KeyGrab {
 public:
  struct Handlers {
    // Called on the grab thread for each key press (true) or release (false); an
    // automatic repeat comes as another press. False ends the grab.
    std::function<bool(std::uint8_t keycode, bool pressed)> key;
    // Called on the grab thread when the connection to the server broke.
    std::function<void()> lost;
  };

  // Connects (an empty name means $DISPLAY), grabs `keycodes`, and returns once the grab
  // holds or failed; the error's code is a GrabError.
  static Result<std::unique_ptr<X11KeyGrab>> start(std::string display_name, std::vector<std::uint8_t> keycodes,
                                                   Handlers handlers);

  // Ends the grab and joins the thread.
  ~X11KeyGrab();
  X11KeyGrab(const X11KeyGrab&) = delete;
  X11KeyGrab& operator=(const X11KeyGrab&) = delete;

  // True once the thread has ended by itself (the grab is gone).
  bool finished() const;
  // Keys with modifier combinations another client grabbed first; they stay with it.
  const std::vector<std::uint8_t>& held_elsewhere() const;
  // Why some keys could not be grabbed at all (the first X error), or empty.
  const std::string& failed_keys() const;

  // An X resource of the grab's connection: tests end the connection with XKillClient.
  std::uint32_t connection_resource_for_testing() const;

  class State;
  enum class Outcome { Continue, Ended, Stopped, Lost };

 private:
  explicit X11KeyGrab(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::keyboard_capture
