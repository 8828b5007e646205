#pragma once
// What the application does with its window's events: the close button hides the window
// (the process keeps running), and launching the program again while no window is
// visible brings window "main" back.

#include "kestrova/shell/window.hpp"

namespace kestrova::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event);

// `main` is the window labelled "main", or nullptr.
void on_run_event(const shell::RunEvent& event, shell::Window* main);

}  // namespace kestrova::app
