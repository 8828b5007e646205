#pragma once
// The viewer's start-up: command line, logging, the application context built on its own
// thread, then the window and the event loop on the calling (first) thread.

#include "kestrova/shell/asset_table.hpp"

namespace kestrova::app {

// Returns only when the event loop ends, or with the exit status of a command line that
// asked for help or version (0) or did not parse (2). Fatal start-up failures end the
// process with status 101.
int run(int argc, char** argv, shell::AssetTable assets);

}  // namespace kestrova::app
