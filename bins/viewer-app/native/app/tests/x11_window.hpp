#pragma once
// Looks at a top-level window the way a window manager would: find it by process and
// title, read its size and hints, ask it to close, grab its pixels; and works it the way a
// user would, with the pointer and the keyboard (XTest).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace kestrova::app::testing {

// An X window id; Xlib's own header stays out of the tests, whose names it would clash with.
using XWindowId = unsigned long;

class X11Display {
 public:
  X11Display();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level window of `pid` whose title is `title`.
  std::optional<XWindowId> find(pid_t pid, const std::string& title);
  std::string title(XWindowId w);
  bool viewable(XWindowId w);
  std::pair<int, int> size(XWindowId w);
  std::optional<std::pair<int, int>> min_size(XWindowId w);
  // WM_DELETE_WINDOW, as the close button of a window manager sends it.
  void request_close(XWindowId w);
  // Gives the window the keyboard focus and types Ctrl+Q on the keyboard (XTest).
  void type_ctrl_q(XWindowId w);
  // A left click at a point of the screen (root window pixels), through XTest.
  void click_at(int x, int y);
  // Gives the window the keyboard focus and types `text` (lower-case letters, digits and
  // spaces) key by key through XTest.
  void type_text(XWindowId w, const std::string& text);
  // The different colours (0xRRGGBB) of a grid of samples over the window.
  std::set<std::uint32_t> colours(XWindowId w);

 private:
  std::optional<std::string> text_property(XWindowId w, const char* name, const char* type);
  _XDisplay* display_;
};

}  // namespace kestrova::app::testing
