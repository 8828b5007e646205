/*
 * Grabs a key combination on the first screen's root window over its own X connection, which stays
 * open to keep the grab and queue its events until presses() drains them.
 */
#include "desktop_shortcut.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrova::demo::testing {

DesktopShortcut::DesktopShortcut(std::uint8_t keycode, std::uint16_t modifiers) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, and that too must be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  connection_ = c;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Waits for the server's verdict, so refused_with_ is settled once the constructor returns.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (error) {
    refused_with_ = error->error_code;
    std::free(error);
  }
}

DesktopShortcut::~DesktopShortcut() {
  if (connection_) xcb_disconnect(connection_);
}

int DesktopShortcut::presses() {
  if (!connection_) return presses_;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks events sent by another client; 0x82 still counts as KeyPress, 2.
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses_;
    std::free(event);
  }
  return presses_;
}

}  // namespace kestrova::demo::testing
