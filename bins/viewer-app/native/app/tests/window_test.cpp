// The real viewer-app window under the test session's X server: title, size, minimum
// size, drawn content, the close button hiding it and a second launch bringing it back.

#include "child_process.hpp"
#include "x11_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::X11Display;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// One case: instances of the application are unique on the session bus, so the steps
// share one first instance.
TEST(ViewerAppWindow, OpensHidesOnCloseAndComesBackOnRelaunch) {
  X11Display x;
  ASSERT_TRUE(x.ok()) << "no X server; run under scripts/with-test-session";
  const fs::path dir = fs::temp_directory_path() / ("kr-window-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  const std::map<std::string, std::optional<std::string>> env{{"LOCALAPPDATA", dir.string()}, {"NO_COLOR", "1"}};

  ChildProcess app({KR_VIEWER_APP}, env, dir);
  std::optional<testing::XWindowId> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find(app.pid(), "Kestrova Viewer")) && x.viewable(*window); },
                         std::chrono::seconds(30)))
      << app.err();

  EXPECT_EQ(x.size(*window), std::pair(1280, 800));
  EXPECT_EQ(x.min_size(*window), std::pair(480, 360));
  // The page has drawn something: not one flat colour.
  // The page has drawn: some content, or at least its own background in place of the
  // unpainted black and the toolkit's empty-window grey (Adwaita).
  std::set<std::uint32_t> colours;
  EXPECT_TRUE(eventually(
      [&] {
        colours = x.colours(*window);
        return colours.size() >= 3 || (colours.size() == 1 && !colours.contains(0x000000) &&
                                       !colours.contains(0xf6f5f4) && !colours.contains(0xffffff));
      },
      std::chrono::seconds(30)))
      << colours.size() << " colours, first " << std::hex << (colours.empty() ? 0 : *colours.begin());

  x.request_close(*window);
  EXPECT_TRUE(eventually([&] { return !x.viewable(*window); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(app.running()) << "closing the window ended the process";

  ChildProcess again({KR_VIEWER_APP}, env, dir);
  EXPECT_EQ(again.wait(std::chrono::seconds(20)), 0) << again.err();
  EXPECT_TRUE(eventually([&] { return x.viewable(*window); }, std::chrono::seconds(10)));
  EXPECT_FALSE(x.find(again.pid(), "Kestrova Viewer")) << "the second launch opened its own window";
  EXPECT_TRUE(app.running());

  app.terminate();
  EXPECT_TRUE(app.wait(std::chrono::seconds(10)));
  fs::remove_all(dir);
}

// Closing the window only hides it, so Ctrl+Q is the way to quit.
TEST(ViewerAppWindow, CtrlQQuits) {
  X11Display x;
  ASSERT_TRUE(x.ok()) << "no X server; run under scripts/with-test-session";
  const fs::path dir = fs::temp_directory_path() / ("kr-quit-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  ChildProcess app({KR_VIEWER_APP}, {{"LOCALAPPDATA", dir.string()}, {"NO_COLOR", "1"}}, dir);
  std::optional<testing::XWindowId> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find(app.pid(), "Kestrova Viewer")) && x.viewable(*window); },
                         std::chrono::seconds(30)))
      << app.err();
  x.type_ctrl_q(*window);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.err();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrova::app
