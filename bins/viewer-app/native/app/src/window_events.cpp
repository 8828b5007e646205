/*
 * Turns a request to close a window into hiding it, and brings the main window back when a reopen
 * finds no window visible.
 */
#include "kestrova/app/window_events.hpp"

namespace kestrova::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  window.hide();
  event.prevent_close();
}

void on_run_event(const shell::RunEvent& event, shell::Window* main) {
  if (event.kind != shell::RunEvent::Kind::Reopen || event.has_visible_windows || !main) return;
  main->show();
  main->unminimize();
  main->focus();
}

}  // namespace kestrova::app
