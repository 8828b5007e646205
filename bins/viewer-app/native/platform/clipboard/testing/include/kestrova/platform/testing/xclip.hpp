#pragma once
// xclip as the other application on the test session's X server. Runs while this
// process's GTK main loop keeps turning, since xclip's requests are answered there.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform::testing {

struct XclipRun {
  int status = -1;     // exit status; -1 when it had to be killed
  std::string output;  // standard output, when asked for
};

// `xclip -selection clipboard <args>`, its standard output captured (for `-o`).
XclipRun run_xclip(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Puts `input` on the clipboard with `xclip -i <args>` and returns once xclip owns the
// selection (it says so on its standard error); it serves requests until someone else
// takes the clipboard. The process id, or -1 when xclip did not get there in time.
int offer_with_xclip(const std::vector<std::string>& args, const std::string& input,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Kills and reaps what offer_with_xclip started.
void end_xclip(int pid);

// Turns the main loop until `ready` holds or `limit` passes; false on time-out.
bool pump_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrova::platform::testing
