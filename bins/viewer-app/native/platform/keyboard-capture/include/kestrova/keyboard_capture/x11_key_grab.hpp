#pragma once
// An active grab of the whole keyboard on the X server, on a thread of its own named
// "kr-viewer-kbd-c" (the system keeps 15 characters of "kr-viewer-kbd-capture"). While
// it holds, every key press and release of every application comes to `key` instead,
// as the X key code; no other program sees it. The grab ends when `key` answers false,
// when stop() is called, or when the server takes it away (`lost`: the connection broke
// or the server released the grab).
//
// The thread has its own connection, through XCB, so that a broken connection is an
// error value here rather than the toolkit's fatal handler.

#include "kestrova/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::keyboard_capture {

enum class GrabError {
  NoDisplay,  // the X server cannot be reached
  Refused,    // another client holds a grab, or the server refuses it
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
    // Called on the grab thread when the server took the grab away.
    std::function<void()> lost;
  };

  // Connects (an empty name means $DISPLAY), grabs, and returns once the grab holds or
  // failed; the error's code is a GrabError.
  static Result<std::unique_ptr<X11KeyGrab>> start(std::string display_name, Handlers handlers);

  // Ends the grab and joins the thread.
  ~X11KeyGrab();
  X11KeyGrab(const X11KeyGrab&) = delete;
  X11KeyGrab& operator=(const X11KeyGrab&) = delete;

  // True once the thread has ended by itself (the grab is gone).
  bool finished() const;

  // An X resource of the grab's connection: tests end the connection with XKillClient.
  std::uint32_t connection_resource_for_testing() const;

  class State;
  enum class Outcome { Continue, Ended, Stopped, Lost };

 private:
  explicit X11KeyGrab(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::keyboard_capture
