#pragma once
// The outside typist of the capture tests: another X client that presses and releases
// keys through the XTest extension, as a real keyboard would.

#include "kestrova/proto/input_event.hpp"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

struct _XDisplay;

namespace kestrova::keyboard_capture::testing {

class XTestTypist {
 public:
  XTestTypist();  // on $DISPLAY; check ok()
  ~XTestTypist();
  XTestTypist(const XTestTypist&) = delete;
  XTestTypist& operator=(const XTestTypist&) = delete;

  bool ok() const { return display_ != nullptr; }
  void press(proto::Key key);
  void release(proto::Key key);
  void tap(proto::Key key);
  void press_keycode(std::uint8_t keycode, bool down);

  // Another client's view of the keyboard: whether it can grab it now (released at once).
  bool keyboard_grabbable();
  // Holds a grab of its own until release_keyboard().
  bool grab_keyboard();
  void release_keyboard();
  // Ends another client's connection, named by one of its resources.
  void kill_client(std::uint32_t resource);

 private:
  _XDisplay* display_ = nullptr;
};

// Another program's window that has the input focus and records the keys it gets; it
// may also grab a key combination on the root window, as a program's shortcut does.
class FocusedWindow {
 public:
  using KeyEvent = std::pair<std::uint8_t, bool>;  // key code, pressed

  FocusedWindow();  // on $DISPLAY; check ok()
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool ok() const { return mapped_; }
  void grab_key(std::uint8_t keycode, unsigned modifiers);
  // The key events received, once there are `count` of them or after `bound`.
  std::vector<KeyEvent> keys(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5));

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  bool mapped_ = false;
  std::vector<KeyEvent> keys_;
};

}  // namespace kestrova::keyboard_capture::testing
