/*
 * Drives and inspects other processes' windows over a separate X connection. Callers first look a
 * window up by process and title, then pass its id to the calls that read state or send input.
 * Requests are buffered by Xlib, so the input calls end with a sync or flush. A window may vanish
 * between two calls, which the error handler tolerates.
 */
#include "x11_window.hpp"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>

namespace kestrova::app::testing {

namespace {

// The handler that was installed before ours; errors other than BadWindow are passed on to it.
XErrorHandler toolkit_handler = nullptr;

// Top-level windows come and go while the tree is walked (the toolkit's short-lived
// ones, a process ending): asking about one that has just gone is an answer, not a fault.
int ignore_gone_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return toolkit_handler ? toolkit_handler(display, error) : 0;
}

}  // namespace

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {
  // The error handler belongs to the whole process, not to a connection. A second X11Display gets
  // our own function back as the previous one, and storing that would make it call itself without
  // end.
  if (XErrorHandler previous = XSetErrorHandler(ignore_gone_windows); previous != ignore_gone_windows)
    toolkit_handler = previous;
}
X11Display::~X11Display() {
  if (display_) XCloseDisplay(display_);
}

std::optional<std::string> X11Display::text_property(XWindowId w, const char* name, const char* type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length limit counts 32-bit units, so 1024 reads at most 4096 bytes.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False,
                         XInternAtom(display_, type, False), &actual, &format, &count, &after, &data) != Success ||
      !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

std::string X11Display::title(XWindowId w) {
  if (auto t = text_property(w, "_NET_WM_NAME", "UTF8_STRING")) return *t;
  return text_property(w, "WM_NAME", "STRING").value_or("");
}

// Looks only at direct children of the root window and stops at the first match. A window without
// a process id property is passed over.
std::optional<XWindowId> X11Display::find(pid_t pid, const std::string& want) {
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  XSync(display_, False);
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return std::nullopt;
  std::optional<XWindowId> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, children[i], XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &actual, &format, &count, &after, &data) == Success &&
        data && count == 1) {
      // Xlib hands out 32-bit property items as an array of long, even where long has 64 bits, so
      // the value is read as unsigned long and then narrowed.
      const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      if (owner == pid && title(children[i]) == want) found = children[i];
    }
    // Xlib may have allocated data even when the checks above fail, so it is freed on each pass,
    // match or not.
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

bool X11Display::viewable(XWindowId w) {
  XWindowAttributes attrs;
  XSync(display_, False);
  // A window that has gone makes the query fail and counts as not viewable. IsViewable also
  // requires that all its ancestors are mapped.
  return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
}

std::pair<int, int> X11Display::size(XWindowId w) {
  // Zeroed first, so a failed query yields 0 by 0 instead of stray values.
  XWindowAttributes attrs{};
  XGetWindowAttributes(display_, w, &attrs);
  return {attrs.width, attrs.height};
}

std::optional<std::pair<int, int>> X11Display::min_size(XWindowId w) {
  XSizeHints hints{};
  long supplied = 0;
  // The minimum fields mean something only when PMinSize is set, so without the flag there is no
  // answer.
  if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::pair(hints.min_width, hints.min_height);
}

void X11Display::request_close(XWindowId w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display_, w, False, NoEventMask, &ev);
  XFlush(display_);
}

void X11Display::type_ctrl_q(XWindowId w) {
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  XSync(display_, False);
  const KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L), q = XKeysymToKeycode(display_, XK_q);
  // Control goes down before q and comes up after it, so the q arrives with the modifier held.
  for (auto [code, down] : {std::pair{ctrl, True}, {q, True}, {q, False}, {ctrl, False}}) XTestFakeKeyEvent(display_, code, down, CurrentTime);
  XSync(display_, False);
}

void X11Display::click_at(int x, int y) {
  // Screen -1 means the screen the pointer is already on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void X11Display::type_text(XWindowId w, const std::string& text) {
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  XSync(display_, False);
  for (const char c : text) {
    const char name[2] = {c, 0};
    // Letters and digits are their own keysym names, but the space character's is "space", so it
    // is mapped by hand.
    const KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    // A character without a key on the current layout is skipped silently. Shift is never pressed,
    // so 'A' would be typed as 'a'.
    if (code == 0) continue;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }
  XSync(display_, False);
}

std::set<std::uint32_t> X11Display::colours(XWindowId w) {
  const auto [width, height] = size(w);
  std::set<std::uint32_t> found;
  XImage* image = XGetImage(display_, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return found;
  // Samples every fourth pixel both ways: a 1280x800 window gives 320 x 200 = 64000 samples. The
  // mask drops anything above the 24 colour bits.
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) found.insert(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  }
  XDestroyImage(image);
  return found;
}

}  // namespace kestrova::app::testing
