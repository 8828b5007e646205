// The four commands the dispatcher answers on the main thread.

#include "dispatcher_fixture.hpp"
#include "kestrova/commands/diagnostic_log.hpp"
#include "kestrova/test_support/log_capture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DispatcherTest;

// The text is compared whole, so the key order and the lack of spaces are part of the check.
TEST_F(DispatcherTest, NativeWsInfoAnswersThePortAndTokenOfTheFrameServer) {
  // The fixture's frame server could not bind: it still answers, with port 0.
  auto a = call("native_ws_info");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"port":0,"token":"launch-token"})");
}

TEST(DiagnosticLog, EscapesControlCharacters) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The NUL row gives its length, 8, because a string built from the bare literal would end at the
  // NUL. The C1 row splits its literal so that the digits 31 are not read as part of the hex
  // escape.
  const Row rows[] = {
      {"", ""},
      {"plain text ünïcode", "plain text ünïcode"},
      {"two\nlines", "two\\nlines"},
      {"fake\r\n2026-01-01T00:00:00Z  INFO viewer_app_lib: forged", "fake\\r\\n2026-01-01T00:00:00Z  INFO viewer_app_lib: forged"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0byte", 8), "nul\\u{0}byte"},
      {"del\x7f", "del\\u{7f}"},
      {"c1 \xc2\x9b" "31m", "c1 \\u{9b}31m"},
      {"not c1 \xc2\xa0", "not c1 \xc2\xa0"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_control_characters(row.in), row.out) << row.in;
}

TEST_F(DispatcherTest, LogDiagnosticWritesOneInfoRecordOnItsTarget) {
  // The pattern prints level, logger name and message, so each captured line shows the target as
  // well as the text.
  test_support::LogCapture capture("%l|%n|%v");
  EXPECT_EQ(call("log_diagnostic", {{"msg", "paste\nstarted"}}).text, "null");
  EXPECT_EQ(call("log_diagnostic", {{"msg", ""}}).text, "null");
  // The line break inside the first message stays within one record, and the empty message still
  // writes a record of its own.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info|clipboard_diag|paste\\nstarted", "info|clipboard_diag|"}));
}

// With no capture functions set, switching on is an error, but switching off succeeds because
// there is nothing to undo.
TEST_F(DispatcherTest, KeyboardCaptureWithoutTheCaptureLayer) {
  auto on = call("set_keyboard_capture", {{"sessionId", "s"}, {"enabled", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.text, "keyboard capture is not available in this build");
  EXPECT_EQ(call("set_keyboard_capture", {{"sessionId", "s"}, {"enabled", false}}).text, "null");
}

// The install error reaches the page unchanged. Disabling passes no session id, so a request from
// "other" still reaches the one disable function.
TEST_F(DispatcherTest, KeyboardCaptureHandsOverToTheCaptureLayer) {
  std::vector<std::string> seen;
  services->capture.install = [&](const std::string& id) -> Result<void> {
    seen.push_back("install " + id);
    if (id == "denied") return Error("CGEventTapCreate failed (Accessibility permission?)");
    return {};
  };
  services->capture.disable = [&] { seen.push_back("disable"); };
  EXPECT_EQ(call("set_keyboard_capture", {{"sessionId", "a"}, {"enabled", true}}).text, "null");
  EXPECT_EQ(call("set_keyboard_capture", {{"sessionId", "denied"}, {"enabled", true}}).text,
            "CGEventTapCreate failed (Accessibility permission?)");
  EXPECT_EQ(call("set_keyboard_capture", {{"sessionId", "other"}, {"enabled", false}}).text, "null");
  EXPECT_EQ(seen, (std::vector<std::string>{"install a", "install denied", "disable"}));
}

// On a real disk folder (the build tree), with the Trash beside it, not on tmpfs.
class TrashTest : public DispatcherTest {
 protected:
  // The process id keeps parallel runs apart, and removing the folder first clears what an earlier
  // run with the same id may have left. This runs once for the suite, so the files and the trash
  // carry over between its tests.
  static void SetUpTestSuite() {
    root_ = fs::path(KR_TEST_DISK_DIR) / ("trash-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    // GIO reads the data folder once per process: set it before the first trash call.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  fs::path make_file(const std::string& name) {
    auto p = root_ / "files" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  // Counts the top-level entries of the trash, so a folder counts as one whatever it holds. The
  // check for existence comes first because directory_iterator throws on a missing folder, and the
  // trash may not have been created yet.
  std::size_t trashed() const {
    auto dir = root_ / "data" / "Trash" / "files";
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  static fs::path root_;
};
fs::path TrashTest::root_;

TEST_F(TrashTest, MovesInOrderAndStopsAtTheFirstFailure) {
  // An empty list is a success with count 0, not an error.
  EXPECT_EQ(call("delete_to_trash", {{"paths", json::array()}}).text, "0");

  auto a = make_file("a.txt");
  auto folder = root_ / "files" / "folder";
  fs::create_directories(folder / "inner");
  // The folder is not empty, which shows that a whole tree moves as one item: two paths give the
  // answer 2 and two trash entries.
  EXPECT_EQ(call("delete_to_trash", {{"paths", {a.string(), folder.string()}}}).text, "2");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(trashed(), 2u);

  auto b = make_file("b.txt");
  auto c = make_file("c.txt");
  // The path as sent, not normalised.
  std::string missing = (root_ / "files" / "." / "missing.txt").string();
  // The missing path sits between two real files, so the outcome shows both the order and the
  // stop. The "." segment must come back in the error just as it was sent.
  auto failed = call("delete_to_trash", {{"paths", {b.string(), missing, c.string()}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("failed to delete " + missing + ": ")) << failed.text;
  // Something must follow the prefix, so the reason for the failure is not lost.
  EXPECT_GT(failed.text.size(), ("failed to delete " + missing + ": ").size());
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));
  // Two entries from the first call plus b.txt make three, and c.txt was never reached.
  EXPECT_EQ(trashed(), 3u);
}

}  // namespace
}  // namespace kestrova::commands
