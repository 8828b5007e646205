#pragma once
// One viewer's session with the demo host: streams the demo picture as H.264 at a
// steady rate, draws the viewer's clicks and typed text into it, sends a keyframe when
// asked, offers clipboard text and takes the viewer's, serves file operations on a folder
// as they arrive (not once per frame),
// moves the video onto the viewer's direct dial when asked to, and reports each of these
// as a line through `report`. Ends when the viewer ends its primary stream or a send fails.

#include "kestrova/error.hpp"
#include "kestrova/test_host/demo_files.hpp"
#include "kestrova/test_host/test_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>

namespace kestrova::test_host {

struct DemoSessionOptions {
  int width = 1280;
  int height = 720;
  int fps = 30;
  // Video pts are the wall clock at encoding (microseconds since the epoch), so a viewer
  // on the same machine can tell how long a picture took to be painted.
  bool wall_clock_pts = false;
  std::string clipboard_offer = "Hello from Demo host";
  // The folder the host's file operations work in; none without it.
  std::filesystem::path folder{};
  // What the host's file pressure reports (see demo_files.hpp).
  FilePressure file_pressure = FilePressure::FromWriteQueue;
  // With a host made with DirectMode::Migrate: how long the video goes over the relay
  // before it moves onto the direct connection (taken meanwhile, with video going on).
  // The viewer gives the host a few seconds to do so after it has dialled.
  std::optional<std::chrono::milliseconds> direct_after{};
};

boost::asio::awaitable<Result<void>> run_demo_session(TestHost& host, DemoSessionOptions options,
                                                      std::function<void(const std::string&)> report);

}  // namespace kestrova::test_host
