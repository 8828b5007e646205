/*
 * Drives the X server from separate client connections, so captured keys arrive as they would from
 * outside the capturing program. The typist injects key events and probes or takes the keyboard
 * grab, while the focused window collects whatever key events the server delivers to it. Requests
 * that change server state are followed by XSync, so the server has processed them before the
 * caller goes on.
 */
#include "xtest_typist.hpp"

#include "kestrova/keyboard_capture/x11_key_table.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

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
  // The server answers with a status instead of an X error: while another client holds the
  // keyboard it is AlreadyGrabbed, which gives false here.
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

namespace {

// The next event within what is left of `deadline`; false when none came.
bool next_event(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline) {
  // XPending also flushes queued requests. The loop is needed because poll may wake early or for
  // data that yields no event; the time left is worked out anew on each pass.
  while (!XPending(display)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

}  // namespace

FocusedWindow::FocusedWindow() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
  // Selected before mapping, since StructureNotifyMask is what brings the MapNotify the
  // constructor waits for.
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  while (!mapped_ && next_event(display_, event, deadline)) mapped_ = event.type == MapNotify;
  if (!mapped_) return;
  // Focusing a window that is not yet viewable is a BadMatch error, hence the wait for MapNotify
  // first.
  XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

FocusedWindow::~FocusedWindow() {
  if (!display_) return;
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(display_);
}

void FocusedWindow::grab_key(std::uint8_t keycode, unsigned modifiers) {
  XGrabKey(display_, keycode, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
}

// Events accumulate in keys_ across calls and are never cleared, so `count` is a total: after
// keys(6), two more events are awaited with keys(8), which returns all eight. On timeout the
// result is shorter.
std::vector<FocusedWindow::KeyEvent> FocusedWindow::keys(std::size_t count, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  XEvent event;
  while (keys_.size() < count && next_event(display_, event, deadline)) {
    if (event.type == KeyPress || event.type == KeyRelease)
      keys_.emplace_back(static_cast<std::uint8_t>(event.xkey.keycode), event.type == KeyPress);
  }
  return keys_;
}

}  // namespace kestrova::keyboard_capture::testing
