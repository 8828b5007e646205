#pragma once
// One window of the application as the rest of the program sees it: no toolkit types.
// Every operation runs on the main thread.

#include <string_view>

namespace kestrova::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  // Shown and not minimised.
  virtual bool is_visible() const = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind;
  // Set by a handler of CloseRequested to keep the window.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  // The program was launched again while this instance runs.
  enum class Kind { Reopen };
  Kind kind;
  bool has_visible_windows = false;
};

}  // namespace kestrova::shell
