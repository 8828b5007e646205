#pragma once
// The outside typist of the capture tests: another X client that presses and releases
// keys through the XTest extension, as a real keyboard would.

#include "kestrova/proto/input_event.hpp"

#include <cstdint>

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

}  // namespace kestrova::keyboard_capture::testing
