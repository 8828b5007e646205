#pragma once
// A desktop's shortcut, held the way a window manager holds Alt+Tab: another X client's
// passive grab of one key combination on the root window. It tells whether the server
// refused the grab (someone else holds the combination) and counts the presses that came
// to it. Through XCB, so that a refusal is an answer here rather than the toolkit's error
// handler, which the window in this process has installed for Xlib.

#include <cstdint>

struct xcb_connection_t;

namespace kestrova::demo::testing {

class DesktopShortcut {
 public:
  // Connects to $DISPLAY and grabs `keycode` with exactly `modifiers` (an X modifier mask).
  DesktopShortcut(std::uint8_t keycode, std::uint16_t modifiers);
  ~DesktopShortcut();
  DesktopShortcut(const DesktopShortcut&) = delete;
  DesktopShortcut& operator=(const DesktopShortcut&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The X error code of a refused grab (10, BadAccess: another client holds it); 0 when it holds.
  int refused_with() const { return refused_with_; }
  // The presses of the combination that have come so far; never waits.
  int presses();

 private:
  xcb_connection_t* connection_ = nullptr;
  int refused_with_ = 0;
  int presses_ = 0;
};

}  // namespace kestrova::demo::testing
