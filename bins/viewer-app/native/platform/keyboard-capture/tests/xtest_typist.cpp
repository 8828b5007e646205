#include "xtest_typist.hpp"

#include "kestrova/keyboard_capture/x11_key_table.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestrova::keyboard_capture::testing {

XTestTypist::XTestTypist() : display_(XOpenDisplay(nullptr)) {}

XTestTypist::~XTestTypist() {
  if (display_) XCloseDisplay(display_);
}

void XTestTypist::press_keycode(std::uint8_t keycode, bool down) {
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  XSync(display_, False);
}

void XTestTypist::press(proto::Key key) { press_keycode(x11_keycode_for_key(key).value(), true); }
void XTestTypist::release(proto::Key key) { press_keycode(x11_keycode_for_key(key).value(), false); }
void XTestTypist::tap(proto::Key key) {
  press(key);
  release(key);
}

bool XTestTypist::keyboard_grabbable() {
  if (!grab_keyboard()) return false;
  release_keyboard();
  return true;
}

bool XTestTypist::grab_keyboard() {
  const int status = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(display_, False);
  return status == GrabSuccess;
}

void XTestTypist::release_keyboard() {
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
}

void XTestTypist::kill_client(std::uint32_t resource) {
  XKillClient(display_, resource);
  XSync(display_, False);
}

}  // namespace kestrova::keyboard_capture::testing
