/*
 * Tests the viewer's logging from the choice of folder and filter, through the start-up outputs,
 * to the rotating file. The fixture gives each case a folder of its own, and start() runs the
 * set-up against a temporary file that plays the console. The later tests skip start() and write
 * records straight to the file sink. They pass small limits, a replaced opener, clock or complaint
 * stream to force rotation, failure and recovery without waiting or filling the disk.
 */
#include "kestrova/app/log_file.hpp"
#include "kestrova/app/log_setup.hpp"
#include "kestrova/log/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iterator>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// The lookup owns its copy of the variables, so it stays valid after the caller's map is gone and
// the real environment plays no part.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// LOCALAPPDATA wins as soon as it is set, even when empty, which gives a relative path.
// XDG_STATE_HOME counts only when absolute; otherwise HOME is used, and the folder passed as
// second argument comes last.
TEST(LogFolder, FirstMatchWins) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  const Row rows[] = {
      {"LOCALAPPDATA set", {{"LOCALAPPDATA", "/w/local"}, {"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}},
       "/w/local/Kestrova"},
      {"LOCALAPPDATA empty: relative to the working folder", {{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "Kestrova"},
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/Kestrova"},
      {"XDG_STATE_HOME without HOME", {{"XDG_STATE_HOME", "/s"}}, "/s/Kestrova"},
      {"XDG_STATE_HOME empty", {{"XDG_STATE_HOME", ""}, {"HOME", "/h"}}, "/h/.local/state/Kestrova"},
      {"XDG_STATE_HOME relative", {{"XDG_STATE_HOME", "state"}, {"HOME", "/h"}}, "/h/.local/state/Kestrova"},
      {"HOME only", {{"HOME", "/h"}}, "/h/.local/state/Kestrova"},
      {"neither", {}, "/tmp/x/Kestrova"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(log_folder(env_of(row.env), "/tmp/x"), row.expected);
  }
}

// The last row names a target: viewer_app_lib=error sets the level for that target, the one the
// test asks about.
TEST(LogFilterVariable, InvalidOrMissingMeansInfo) {
  const std::pair<std::optional<std::string>, log::Level> rows[] = {
      {std::nullopt, log::Level::Info}, {"", log::Level::Info},     {"loud", log::Level::Info},
      {"debug", log::Level::Debug},     {"warn", log::Level::Warn}, {"viewer_app_lib=error", log::Level::Error},
  };
  for (const auto& [value, level] : rows) {
    SCOPED_TRACE(value.value_or("(unset)"));
    std::map<std::string, std::string> env;
    // The nullopt row leaves the variable out altogether, which is a different case from the empty
    // text.
    if (value) env[kLogFilterVariable] = *value;
    EXPECT_EQ(log_filter(env_of(env)).level_for("viewer_app_lib"), level);
  }
}

// Each case gets its own folder; the console is a temporary file.
class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("kr-log-test-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code these calls report failure without throwing, so a clean-up problem does
    // not fail the test.
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Prepares the outputs and writes the first record through them, as start-up does.
  struct Run {
    // Still holds the outputs after start() returns, so a test that needs the file closed has to
    // clear them.
    LogSetup setup;
    std::string console;
  };
  Run start(std::map<std::string, std::string> env) {
    std::FILE* console = std::tmpfile();
    Run run{prepare_logging(env_of(std::move(env)), console), ""};
    {
      // The inner scope destroys the logger and its filtered sink before the console is read back.
      spdlog::logger logger("t", log::make_filtered_sink(run.setup.filter, run.setup.outputs));
      log_startup_notice(logger, run.setup);
    }
    // A stream must be repositioned between writing and reading; rewind does that and also flushes
    // what is still buffered.
    std::rewind(console);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, console)) > 0) run.console.append(buf, n);
    std::fclose(console);
    return run;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(LogSetupTest, AppendsAcrossRunsWithoutColours) {
  const fs::path log_file = dir_ / "Kestrova" / "viewer.log";
  auto first = start({{"LOCALAPPDATA", dir_.string()}});
  ASSERT_FALSE(first.setup.file_error);
  EXPECT_EQ(first.setup.file_path, log_file);
  // One output is the console, the other the file.
  ASSERT_EQ(first.setup.outputs.size(), 2u);
  first.setup.outputs.clear();  // closes the file, as the end of a process would

  // The same environment leads to the same path, so this run meets the file the first one left.
  auto second = start({{"LOCALAPPDATA", dir_.string()}});
  second.setup.outputs.clear();
  const std::string text = read(log_file);
  const std::string notice = "INFO viewer_app_lib: viewer tracing also writes to file path=" + log_file.string() + "\n";
  const auto at = text.find(notice);
  ASSERT_NE(at, std::string::npos) << text;
  // The search restarts one character past the first match, so it succeeds only if the notice is
  // there twice, once from each run.
  EXPECT_NE(text.find(notice, at + 1), std::string::npos) << "second run truncated the file:\n" << text;
  // 0x1b is the escape character that begins a terminal colour sequence.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// Even with a permissive umask, or a folder an older build left open, other users can
// neither list the folder nor read the log.
TEST_F(LogSetupTest, FolderAndFileAreTheOwnersOnly) {
  // With a mask of zero the system takes nothing away from a requested mode, so tight permissions
  // can come only from the logging code. The mask belongs to the whole process and is put back
  // right after the run.
  const ::mode_t old_mask = ::umask(0);
  fs::create_directories(dir_ / "state" / "Kestrova");
  // The folder exists beforehand and is open to everyone, so creating it with a tight mode is not
  // enough: its permissions must be changed.
  fs::permissions(dir_ / "state" / "Kestrova", fs::perms::all);
  auto run = start({{"XDG_STATE_HOME", (dir_ / "state").string()}});
  ::umask(old_mask);
  ASSERT_FALSE(run.setup.file_error);
  run.setup.outputs.clear();
  const fs::path folder = dir_ / "state" / "Kestrova";
  // Expects 0700 on the folder and, below, 0600 on the file.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "viewer.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogSetupTest, ConsoleColoursFollowNoColor) {
  struct Row {
    const char* name;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // An empty NO_COLOR counts as not set, so colours stay on.
  const Row rows[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"set", "1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> env{{"LOCALAPPDATA", dir_.string()}};
    if (row.no_color) env["NO_COLOR"] = *row.no_color;
    auto run = start(env);
    EXPECT_NE(run.console.find("viewer tracing also writes to file"), std::string::npos);
    EXPECT_EQ(run.console.find('\x1b') != std::string::npos, row.coloured) << run.console;
  }
  // All three runs appended to this one file, so the check also covers the coloured consoles.
  EXPECT_EQ(read(dir_ / "Kestrova" / "viewer.log").find('\x1b'), std::string::npos);
}

// Each row spoils the log's location in its own way. Set-up must then report the system's error
// text, keep the console as the only output and write one warning there.
TEST_F(LogSetupTest, UnusableFolderLeavesTheConsoleWithAWarning) {
  struct Row {
    const char* name;
    // Receives the row's own empty folder and prepares the obstacle in it.
    std::function<fs::path(const fs::path&)> make;  // gives LOCALAPPDATA
    const char* error;
  };
  std::vector<Row> rows = {
      {"Kestrova is a file",
       [](const fs::path& d) {
         std::ofstream(d / "Kestrova") << "x";
         return d;
       },
       "Not a directory"},
      {"viewer.log is a folder",
       [](const fs::path& d) {
         fs::create_directories(d / "Kestrova" / "viewer.log");
         return d;
       },
       "Is a directory"},
      // Links are never followed: the log would land wherever they point.
      {"Kestrova is a link",
       [](const fs::path& d) {
         fs::create_directories(d / "outside");
         fs::create_directory_symlink(d / "outside", d / "Kestrova");
         return d;
       },
       "Too many levels of symbolic links"},
      {"viewer.log is a link",
       [](const fs::path& d) {
         fs::create_directories(d / "Kestrova");
         fs::create_directories(d / "outside");
         // The link's target does not exist, so an open that followed the link could create it;
         // the last check of the loop looks for that.
         fs::create_symlink(d / "outside" / "viewer.log", d / "Kestrova" / "viewer.log");
         return d;
       },
       "Too many levels of symbolic links"},
  };
  if (::geteuid() != 0) {  // permission bits do not stop root
    rows.push_back({"read-only folder",
                    [](const fs::path& d) {
                      fs::create_directories(d / "ro");
                      // Read and execute without write: the folder can be entered, but Kestrova
                      // cannot be created in it.
                      fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                      return d / "ro";
                    },
                    "Permission denied"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path case_dir = dir_ / row.name;
    fs::create_directories(case_dir);
    const fs::path local = row.make(case_dir);
    // Colours are off so that the console text can be compared character for character.
    auto run = start({{"LOCALAPPDATA", local.string()}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(run.setup.file_error);
    EXPECT_EQ(*run.setup.file_error, row.error);
    EXPECT_EQ(run.setup.outputs.size(), 1u);
    const std::string expected = "  WARN viewer_app_lib: could not open viewer.log; stderr only error=\"" +
                                 std::string(row.error) + "\" path=\"" + (local / "Kestrova" / "viewer.log").string() +
                                 "\"\n";
    // The first and only record.
    ASSERT_NE(run.console.find('Z'), std::string::npos);
    // The time in front changes with each run, so comparison starts after the first Z, which ends
    // it. Matching the whole rest also proves that no second record follows.
    EXPECT_EQ(run.console.substr(run.console.find('Z') + 1), expected);
    EXPECT_FALSE(fs::exists(case_dir / "outside" / "viewer.log"));
  }
}

// 50 MB of records leave at most the three files of 10 MiB, the newest record in viewer.log.
TEST_F(LogSetupTest, RotationBoundsTheLogOnDisk) {
  auto file = open_log_file(dir_ / "Kestrova");
  ASSERT_TRUE(file) << file.error().chain();
  const std::string payload(1000, 'x');
  // 50,000 records of over 1,000 bytes make more than 50 MB, while three files of 10 MiB hold
  // about 31.5 MB. The log therefore has to rotate several times and drop its oldest records.
  constexpr int kRecords = 50'000;
  for (int i = 0; i < kRecords; ++i) {
    const std::string text = payload + " n=" + std::to_string(i);
    spdlog::details::log_msg msg(spdlog::source_loc{}, "t", spdlog::level::info,
                                 spdlog::string_view_t(text.data(), text.size()));
    (*file)->log(msg);
  }
  // Default limits, matching the open_log_file call above, which passes none.
  const LogFileLimits limits;
  std::uintmax_t total = 0;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "Kestrova")) {
    total += entry.file_size();
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"viewer.1.log", "viewer.2.log", "viewer.log"}));
  EXPECT_LE(total, limits.max_files * limits.max_file_bytes);
  const std::string newest = read(dir_ / "Kestrova" / "viewer.log");
  // The line break after the number makes this match the complete last record, n=49999.
  EXPECT_NE(newest.find(" n=" + std::to_string(kRecords - 1) + "\n"), std::string::npos);
  // Files made by rotation must be as private as the first one.
  for (const auto& name : names) {
    EXPECT_EQ(fs::status(dir_ / "Kestrova" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

// Hands the record to the sink without a logger, because a spdlog logger catches exceptions itself
// and would hide them from EXPECT_NO_THROW. The message only views text, which has to live through
// the call.
void put(spdlog::sinks::sink& sink, const std::string& text) {
  spdlog::details::log_msg msg(spdlog::source_loc{}, "t", spdlog::level::info,
                               spdlog::string_view_t(text.data(), text.size()));
  sink.log(msg);
}

// Gives an empty string when the file cannot be opened, so a rotated file that does not exist
// simply adds nothing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A rotation whose new file cannot be opened leaves those records to the console; the
// file takes records again by itself once it can be opened, and the failure is told once.
TEST_F(LogSetupTest, FileLoggingResumesAfterAFailedReopen) {
  struct Row {
    const char* name;
    // The first brings on the failure after the file is open, the second undoes it; both get the
    // log folder.
    std::function<void(const fs::path& folder)> break_it, mend_it;
    const char* reason;
  };
  // Read by the opener below, so a shortage of descriptors can be staged without using them up.
  bool no_descriptors = false;
  const Row rows[] = {
      {"the folder is replaced by a file",
       [](const fs::path& folder) {
         // The folder is moved, not deleted, so the log written so far survives and can be moved
         // back.
         fs::rename(folder, fs::path(folder).concat(".away"));
         std::ofstream(folder) << "x";
       },
       [](const fs::path& folder) {
         fs::remove(folder);
         fs::rename(fs::path(folder).concat(".away"), folder);
       },
       "Not a directory"},
      {"no descriptors left", [&](const fs::path&) { no_descriptors = true; },
       [&](const fs::path&) { no_descriptors = false; }, "Too many open files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir_ / row.name / "Kestrova";
    std::FILE* complaints = std::tmpfile();
    const LogFileIo io{.opener = [&](const fs::path& p) -> Result<int> {
                         if (no_descriptors) return Error(std::error_code(EMFILE, std::system_category()));
                         return open_log_file_for_appending(p);
                       },
                       .complaints = complaints};
    auto file = open_log_file(folder, {.max_file_bytes = 400, .max_files = 3}, io);
    ASSERT_TRUE(file) << file.error().chain();
    const std::string filler(100, 'x');
    put(**file, "before " + filler);
    row.break_it(folder);
    // Each record is over 113 bytes, so ten exceed 1,130 bytes against a limit of 400. A rotation,
    // and with it a new open, is bound to fall into the broken phase.
    for (int i = 0; i < 10; ++i) EXPECT_NO_THROW(put(**file, "while broken " + filler)) << i;
    row.mend_it(folder);
    // Nothing waits or reopens the file by hand here: the very next record must find its way into
    // it.
    EXPECT_NO_THROW(put(**file, "after"));
    EXPECT_NE(read_file(folder / "viewer.log").find("after\n"), std::string::npos) << read_file(folder / "viewer.log");

    std::rewind(complaints);
    std::string told;
    for (int c; (c = std::fgetc(complaints)) != EOF;) told.push_back(static_cast<char>(c));
    std::fclose(complaints);
    // A single line break means a single complaint, however many records met the failure.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find(row.reason), std::string::npos) << told;
  }
}

// A full viewer.log that cannot be moved aside is not written past its size, and the
// file is not closed and opened again for every record meanwhile; once the name is free
// again, the next try after a while rotates and file logging goes on. An older file that
// cannot move is replaced, and the log keeps going within its size.
TEST_F(LogSetupTest, AFullLogThatCannotRotateKeepsItsSize) {
  struct Row {
    const char* name;
    std::size_t files;
    const char* in_the_way;  // made a folder holding a file
    // True when viewer.log itself has nowhere to go and so stops taking records.
    bool stops;
    const char* told;
  };
  // With two files, viewer.log must become viewer.1.log, where the folder stands, so nothing can
  // move. With three, only the step from viewer.1.log to viewer.2.log is blocked; viewer.1.log is
  // then replaced and logging continues.
  const Row rows[] = {
      {"viewer.log cannot move", 2, "viewer.1.log", true, "Is a directory"},
      {"viewer.1.log cannot move", 3, "viewer.2.log", false, "cannot rotate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir_ / row.name / "Kestrova";
    fs::create_directories(folder);
    fs::create_directories(folder / row.in_the_way);
    // A folder with something in it cannot be cleared away by a plain remove, so the obstacle
    // stays until the test deletes it.
    std::ofstream(folder / row.in_the_way / "x") << "x";
    std::FILE* complaints = std::tmpfile();
    int opens = 0;
    // A clock moved by hand lets the test pass the retry delay without sleeping.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const LogFileIo io{.opener = [&](const fs::path& p) -> Result<int> {
                         ++opens;
                         return open_log_file_for_appending(p);
                       },
                       .complaints = complaints,
                       .clock = [&] { return now; }};
    const std::size_t max_bytes = 400;
    auto file = open_log_file(folder, {.max_file_bytes = max_bytes, .max_files = row.files}, io);
    ASSERT_TRUE(file) << file.error().chain();
    const std::string filler(100, 'x');
    // Fifty records of at least 109 bytes come to over 5,400 bytes, many times the limit of 400.
    // The size is checked after each one, so a brief overrun would show too.
    for (int i = 0; i < 50; ++i) {
      put(**file, "record " + std::to_string(i) + " " + filler);
      ASSERT_LE(fs::file_size(folder / "viewer.log"), max_bytes) << i;
    }
    if (row.stops) {
      // The one open is that of open_log_file itself.
      EXPECT_EQ(opens, 1) << "the full file was closed and opened again";
      EXPECT_EQ(read_file(folder / "viewer.log").find("record 49 "), std::string::npos);
    }

    fs::remove_all(folder / row.in_the_way);
    // Moves time by exactly the retry delay, so the next record must trigger a fresh attempt.
    now += RotatingLogFile::kFullRetry;
    put(**file, "after " + filler);
    const std::string newest = read_file(folder / "viewer.log");
    EXPECT_TRUE(newest.ends_with("after " + filler + "\n")) << newest;
    // viewer.1.log is by now a regular file left by a rotation, and it too must have stayed within
    // the limit.
    EXPECT_LE(read_file(folder / "viewer.1.log").size(), max_bytes);

    std::rewind(complaints);
    std::string told;
    for (int c; (c = std::fgetc(complaints)) != EOF;) told.push_back(static_cast<char>(c));
    std::fclose(complaints);
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find(row.told), std::string::npos) << told;
  }
}

// Lowers the process's file size limit for a scope; writes past it fail part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // EFBIG instead, which is the error the test needs.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    // Only the soft limit is lowered; an unprivileged process may raise that again up to the
    // unchanged hard limit, as the destructor does.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit goes back before the signal's handling, so there is no moment when a write could
  // meet the low limit with the old handling in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  // A copy would restore the limit a second time, at the end of its own scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

// A record the file took only part of still fills the file by that much: counting none of
// it would let the file grow past its size.
TEST_F(LogSetupTest, AWriteThatFailsPartWayCountsWhatReachedTheFile) {
  const std::string text(200, 'x');
  std::size_t record = 0;  // one record's bytes in the file
  {
    // A record's size in the file includes what the format adds to the text, so it is measured on
    // a separate log, not computed.
    auto probe = open_log_file(dir_ / "probe");
    ASSERT_TRUE(probe) << probe.error().chain();
    put(**probe, text);
    record = fs::file_size(dir_ / "probe" / "viewer.log");
  }
  const fs::path folder = dir_ / "Kestrova";
  std::FILE* complaints = std::tmpfile();
  auto file = open_log_file(folder, {.max_file_bytes = 5 * record, .max_files = 3}, {.complaints = complaints});
  ASSERT_TRUE(file) << file.error().chain();
  put(**file, text);
  {
    // Leaves room for one and a half records. If a record took 240 bytes, the limit would be 360:
    // the first is already in, and the second gets only 120 bytes through.
    const FileSizeLimit limit(record + record / 2);
    put(**file, text);
  }
  EXPECT_EQ(fs::file_size(folder / "viewer.log"), record + record / 2);
  // If the half record went uncounted, the log would believe it held one, accept four more and
  // reach 5.5 records against a limit of 5.
  for (int i = 0; i < 10; ++i) {
    put(**file, text);
    EXPECT_LE(fs::file_size(folder / "viewer.log"), 5 * record) << i;
  }
  std::rewind(complaints);
  std::string told;
  for (int c; (c = std::fgetc(complaints)) != EOF;) told.push_back(static_cast<char>(c));
  std::fclose(complaints);
  EXPECT_NE(told.find("File too large"), std::string::npos) << told;
}

// The lead byte gives a character's length, and each byte after it must have the form 10xxxxxx.
// For c3 a9, c3 shifted right by five is 6, so the length is 2, and a9 masked with c0 is 80. Text
// cut after c3 fails because the second byte lies past the end.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Zero marks a byte that cannot begin a character; returning here also keeps the loop from
    // standing still.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// One record longer than the cap is cut, whole characters only, and says so; the record
// after it is whole.
TEST_F(LogSetupTest, ALongRecordIsCutWithAMarker) {
  struct Row {
    const char* name;
    LogFileLimits limits;
    std::size_t payload_bytes;
    std::size_t cap;
  };
  // In the first row the file's limit of 1,000 bytes is the tighter bound; in the second, with
  // default limits, it is the record cap.
  const Row rows[] = {
      {"longer than the file", {.max_file_bytes = 1000, .max_files = 3}, 5000, 1000},
      {"longer than the record cap", {}, 1'000'001, LogFileLimits{}.max_record_bytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir_ / row.name;
    auto file = open_log_file(folder, row.limits);
    ASSERT_TRUE(file) << file.error().chain();
    // Filled with two-byte characters, so a cut made at an arbitrary byte could split one and
    // would then fail the UTF-8 check.
    std::string payload;
    while (payload.size() < row.payload_bytes) payload += "\xc3\xa9";  // é, two bytes each
    put(**file, payload);
    put(**file, "next");
    // The record after a cut one may have rotated the file.
    const std::string text = read_file(folder / "viewer.1.log") + read_file(folder / "viewer.log");
    const std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string first = text.substr(0, end + 1);
    EXPECT_LE(first.size(), row.cap);
    // Failure messages show only the last 60 bytes; min keeps the subtraction from wrapping around
    // when the record is shorter.
    const std::string tail = first.substr(first.size() - std::min<std::size_t>(first.size(), 60));
    EXPECT_NE(first.find(" [cut: record of "), std::string::npos) << tail;
    EXPECT_TRUE(first.ends_with(" bytes]\n")) << tail;
    EXPECT_TRUE(valid_utf8(first));
    // Everything after the first line break must end with the second record, uncut.
    EXPECT_TRUE(text.substr(end + 1).ends_with("next\n")) << text.substr(end + 1);
  }
}

}  // namespace
}  // namespace kestrova::app
