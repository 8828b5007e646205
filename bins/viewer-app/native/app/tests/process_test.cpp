// The real viewer-app executable, where no window is needed: its command line, and its
// log file and console when start-up stops for want of a display.

#include "child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Gives each test its own folder and passes it to the program as LOCALAPPDATA, so the log lands in
// Kestrova/viewer.log below it. Launches within one test share that folder, and so the log file.
class ViewerAppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kr-viewer-app-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // No display, so start-up ends right after logging is in place.
  std::map<std::string, std::optional<std::string>> headless(std::map<std::string, std::optional<std::string>> env) {
    // emplace leaves an existing key alone, so what the caller passed wins over these defaults. A
    // row with NO_COLOR set to an empty string, for example, keeps it and doesn't get "1".
    env.emplace("DISPLAY", std::nullopt);
    env.emplace("WAYLAND_DISPLAY", std::nullopt);
    env.emplace("NO_COLOR", "1");
    env.emplace("LOCALAPPDATA", dir_.string());
    return env;
  }

  // A file that can't be opened reads as an empty string, so callers see a missing log as one
  // without any text.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

// The rows end while the command line is being read: status 0 for help and version, 2 for
// arguments that can't be used, with the offending option named on stderr.
TEST_F(ViewerAppProcess, CommandLine) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // expected start of stdout ("" when nothing)
    const char* err;  // text expected in stderr ("" when nothing)
  };
  const Row rows[] = {
      {"help", {"--help"}, 0, "Kestrova viewer (GUI)", ""},
      {"short help", {"-h"}, 0, "Kestrova viewer (GUI)", ""},
      {"version", {"--version"}, 0, "viewer-app 0.1.0\n", ""},
      {"unknown option", {"--bogus"}, 2, "", "--bogus"},
      {"missing value", {"--rurevarav"}, 2, "", "--rurevarav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{KR_VIEWER_APP};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    ChildProcess app(argv, headless({}), dir_);
    ASSERT_EQ(app.wait(std::chrono::seconds(20)), row.status) << app.err();
    EXPECT_TRUE(app.out().starts_with(row.out)) << app.out();
    // Every string starts with the empty string, so the check above proves nothing for these rows
    // and silence needs its own comparison.
    if (*row.out == '\0') {
      EXPECT_EQ(app.out(), "");
    }
    if (*row.err == '\0') {
      EXPECT_EQ(app.err(), "");
    } else {
      EXPECT_NE(app.err().find(row.err), std::string::npos) << app.err();
    }
    // Nothing was set up, so nothing was logged.
    EXPECT_FALSE(fs::exists(dir_ / "Kestrova" / "viewer.log"));
  }
}

// Both launches write to the same log, and the notice is counted after each: once after run 1,
// twice after run 2. A log that was truncated at start-up would still hold one after the second.
TEST_F(ViewerAppProcess, LogsToFileAndConsoleAcrossRuns) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ChildProcess app({KR_VIEWER_APP}, headless({}), dir_);
    // 101 is the exit status when the application can't be built, here because there is no display
    // to open.
    ASSERT_EQ(app.wait(std::chrono::seconds(20)), 101) << app.err();
    const std::string notice =
        "INFO viewer_app_lib: viewer tracing also writes to file path=" + (dir_ / "Kestrova" / "viewer.log").string();
    EXPECT_NE(app.err().find(notice), std::string::npos) << app.err();
    EXPECT_NE(app.err().find("error while building the application: cannot open the display"), std::string::npos);
    // Colour sequences begin with the escape character, so its absence shows that NO_COLOR=1 was
    // obeyed.
    EXPECT_EQ(app.err().find('\x1b'), std::string::npos);

    const std::string log = read(dir_ / "Kestrova" / "viewer.log");
    std::size_t count = 0;
    for (auto at = log.find(notice); at != std::string::npos; at = log.find(notice, at + 1)) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(run)) << log;
  }
}

// A plain file takes the name of the log folder, so neither the folder nor the log in it can be
// created. Start-up must still go on to the display error and its status 101.
TEST_F(ViewerAppProcess, UnwritableLogFolderLeavesStderrOnly) {
  std::ofstream(dir_ / "Kestrova") << "a file where the folder should be";
  ChildProcess app({KR_VIEWER_APP}, headless({}), dir_);
  ASSERT_EQ(app.wait(std::chrono::seconds(20)), 101);
  const std::string err = app.err();
  // The warning has to be the very first line on stderr. If there is no newline, find gives npos
  // and substr takes the whole text.
  const auto first_line = err.substr(0, err.find('\n'));
  EXPECT_NE(first_line.find(" WARN viewer_app_lib: could not open viewer.log; stderr only error=\"Not a directory\" path=" +
                            (dir_ / "Kestrova" / "viewer.log").string()),
            std::string::npos)
      << err;
}

// The notice is logged at INFO, which makes it a probe for the filter: "warn" hides it, while a
// filter that doesn't parse falls back to info and shows it.
TEST_F(ViewerAppProcess, LogFilterAndColoursFromTheEnvironment) {
  struct Row {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    bool notice;
    bool colours;
  };
  const Row rows[] = {
      {"colours by default", {{"NO_COLOR", std::nullopt}}, true, true},
      {"empty NO_COLOR keeps colours", {{"NO_COLOR", ""}}, true, true},
      {"filter above INFO", {{"KR_LOG", "warn"}}, false, false},
      {"invalid filter means info", {{"KR_LOG", "very loud"}}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChildProcess app({KR_VIEWER_APP}, headless(row.env), dir_);
    ASSERT_EQ(app.wait(std::chrono::seconds(20)), 101);
    EXPECT_EQ(app.err().find("viewer tracing also writes to file") != std::string::npos, row.notice) << app.err();
    EXPECT_EQ(app.err().find('\x1b') != std::string::npos, row.colours) << app.err();
  }
  // The rows share one log file, and two of them coloured the console, so this shows that colours
  // stay out of the file.
  EXPECT_EQ(read(dir_ / "Kestrova" / "viewer.log").find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kestrova::app
