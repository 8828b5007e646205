#pragma once
// One file moved the way a user moves it: the session toolbar's Files button, the file
// picked in its pane, Send, and the dialog closed again while the bytes move, so that the
// session's picture is in view. Timed from Send until the page counts no transfer under
// way; meanwhile each process's CPU time and the page's longest event-loop gap are taken.

#include "demo_bench_window.hpp"
#include "kestrova/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::demo::bench {

enum class Direction { Download, Upload };

struct TransferPlan {
  Direction direction = Direction::Download;
  // The file's name on both sides.
  std::string name;
  // The folder on this machine the file comes from or goes to.
  std::filesystem::path local_folder;
  // The host's folder, the one its pane opens on, where the file comes from or goes to.
  std::filesystem::path host_folder;
  std::uint64_t bytes = 0;
  // The transfer fails when the file on the receiving side stops growing for this long.
  std::chrono::seconds idle_limit{60};
};

struct TransferFigures {
  // Wall-clock milliseconds: Send pressed, and the page's transfer count back to none.
  long sent_ms = 0;
  long done_ms = 0;
  std::vector<ProcessShare> cpu;
  // The longest gap between the page's timer ticks (due every kTickMs) meanwhile.
  double longest_gap_ms = 0;
  static constexpr int kTickMs = 4;

  double seconds() const { return static_cast<double>(done_ms - sent_ms) / 1000.0; }
};

// The file must be in place on the sending side; the receiving side's copy is not checked here.
Result<TransferFigures> transfer_through_file_browser(DemoBenchWindow& window, const TransferPlan& plan);

}  // namespace kestrova::demo::bench
