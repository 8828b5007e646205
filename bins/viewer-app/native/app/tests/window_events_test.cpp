/*
 * Feeds window and run events to the handlers and checks what they do to a recording window. A
 * close request must be prevented and turned into a hide; a reopen must bring the main window back
 * only when nothing is visible.
 */
#include "kestrova/app/window_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::app {
namespace {

class RecordingWindow final : public shell::Window {
 public:
  std::string_view label() const override { return "main"; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
  // Fixed at true, even for the row where nothing is visible, so that row passes only if the
  // handler goes by the event's flag.
  bool is_visible() const override { return true; }
  // Kept in call order, so comparing it also checks the sequence show, unminimize, focus.
  std::vector<std::string> calls;
};

TEST(WindowEvents, CloseHidesInsteadOfClosing) {
  RecordingWindow window;
  shell::WindowEvent event{shell::WindowEvent::Kind::CloseRequested};
  on_window_event(window, event);
  EXPECT_TRUE(event.close_prevented);
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
}

TEST(WindowEvents, ReopenBringsBackAHiddenWindow) {
  struct Row {
    const char* name;
    bool visible;
    bool has_main;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"nothing visible", false, true, {"show", "unminimize", "focus"}},
      {"a window is visible", true, true, {}},
      {"no main window", false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingWindow window;
    on_run_event(shell::RunEvent{shell::RunEvent::Kind::Reopen, row.visible}, row.has_main ? &window : nullptr);
    EXPECT_EQ(window.calls, row.calls);
  }
}

}  // namespace
}  // namespace kestrova::app
