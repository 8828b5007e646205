// The shell's operations as the page calls them in a real window: files, paths,
// dialogs through their test hook, the window's full screen and maximise, the process.

#include "kestrova/shell/shell.hpp"
#include "kestrova/shell/shell_operations.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrova::shell {
namespace {

using nlohmann::json;
using testing::ShellPeer;

// Starts a fresh shell for each test, with dialogs and relaunching replaced by hooks that record
// the call, so no dialog waits for a user and no second instance starts.
class ShellOperationsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellConfig config;
    config.product_name = "Kestrova Viewer";
    config.version = "0.6.2";
    config.assets = testing::test_page_assets();
    auto created = Shell::create(std::move(config));
    ASSERT_TRUE(created) << created.error().chain();
    shell_ = std::move(*created);
    // The hook has to be in place before the page can call a dialog. It records the operation with
    // its arguments, then gives a fixed path for a save and null for the rest.
    ShellPeer::answer_dialogs(*shell_, [this](const std::string& op, const json& args) -> Result<json> {
      dialogs_.push_back({{"op", op}, {"args", args}});
      if (op == "dialog.save") return answer("/tmp/chosen.png");
      return answer(nullptr);
    });
    ShellPeer::set_relaunch(*shell_, [this]() -> Result<void> {
      ++relaunches_;
      return {};
    });
    ASSERT_TRUE(ShellPeer::start(*shell_));
    ASSERT_TRUE(ShellPeer::wait_for_page(*shell_));
  }

  // Calls each [command, args] in order from the page; gives {ok} or {err} per call.
  json calls(const std::vector<std::pair<std::string, json>>& list) {
    // Pairs are built as explicit arrays, since a braced list starting with a string could
    // otherwise be read by the json library as an object member.
    json pairs = json::array();
    for (const auto& [cmd, args] : list) pairs.push_back(json::array({cmd, args}));
    // The list is pasted into the script as JSON, which is also a valid JavaScript literal. Each
    // call is awaited before the next one starts, and its own try block turns a rejection into an
    // entry, so later calls still run and answers keep the positions of their calls.
    auto result = ShellPeer::evaluate(*shell_, "const out = []; for (const [cmd, args] of " + pairs.dump() + R"() {
        try { out.push({ ok: await window.__KESTROVA_IPC__.invoke(cmd, args) }); }
        catch (e) { out.push({ err: e }); }
      }
      return out;)");
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : json();
  }

  std::unique_ptr<Shell> shell_;
  // One entry per dialog that reached the hook, in call order.
  json dialogs_ = json::array();
  int relaunches_ = 0;
};

TEST_F(ShellOperationsGuiTest, PageUsesFilesPathsDialogsAndQueries) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::string dir = (std::filesystem::temp_directory_path() / ("kr-shell-gui-" + std::to_string(::getpid()))).string();
  const std::string file = dir + "/.notes.txt";
  // The order matters: the folder is made before the file is written, the text is read back before
  // the folder is removed, and the removal leaves nothing behind for the check at the end.
  json got = calls({
      {"fs.mkdir", {{"path", dir}, {"recursive", true}}},
      {"fs.write_text_file", {{"path", file}, {"data", "é"}}},
      {"fs.read_text_file", {{"path", file}}},
      {"fs.remove", {{"path", dir}, {"recursive", true}}},
      {"app.version", json::object()},
      {"app.name", json::object()},
      {"dialog.save", {{"defaultPath", "shot.png"}, {"title", "Save"}, {"filters", {{{"name", "PNG"}, {"extensions", {"png"}}}}}}},
      {"dialog.confirm", {{"message", "sure?"}}},
      {"menu.new", json::object()},
      {"window.get_all_windows", json::object()},
      {"window.title", json::object()},
  });
  // Answers are compared by position with the calls above, so a call added there needs its answer
  // at the same place here.
  EXPECT_EQ(got, (json{{{"ok", nullptr}},
                       {{"ok", nullptr}},
                       {{"ok", "é"}},
                       {{"ok", nullptr}},
                       {{"ok", "0.6.2"}},
                       {{"ok", "Kestrova Viewer"}},
                       {{"ok", "/tmp/chosen.png"}},
                       {{"err", "Command dialog.confirm not allowed by ACL"}},
                       {{"err", "menu.new is not available on this platform"}},
                       {{"ok", {"main"}}},
                       {{"ok", ""}}}));
  // Only the save got as far as the hook; the confirm was refused before any dialog was asked for.
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0]["args"]["defaultPath"], "shot.png");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The test session has no window manager to honour full screen or maximise, so the
// requests are checked for their answers and the queries for their shapes.
TEST_F(ShellOperationsGuiTest, FullScreenMaximiseAndWindowQueries) {
  // The third call passes text where a boolean is needed, to show that the value is refused and
  // not converted.
  const json got = calls({{"window.set_fullscreen", {{"value", true}}},
                          {"window.set_fullscreen", {{"value", false}}},
                          {"window.set_fullscreen", {{"value", "yes"}}},
                          {"window.maximize", json::object()},
                          {"window.internal_toggle_maximize", json::object()},
                          {"window.is_fullscreen", json::object()},
                          {"window.is_visible", json::object()},
                          {"window.inner_size", json::object()},
                          {"window.scale_factor", json::object()},
                          {"window.primary_monitor", json::object()},
                          {"window.monitor_from_point", {{"x", 10}, {"y", 10}}}});
  // Stops here on a wrong count, because the lines below index into the answers.
  ASSERT_EQ(got.size(), 11u);
  // Index 2 is left out because it is the refused call, checked on its own next.
  for (std::size_t i : {0, 1, 3, 4}) EXPECT_EQ(got[i], (json{{"ok", nullptr}})) << i;
  EXPECT_EQ(got[2], (json{{"err", "argument value is not a boolean"}}));
  EXPECT_EQ(got[5]["ok"], false);
  EXPECT_EQ(got[6]["ok"], true);
  // The fixture sets no window size, so this is the size a shell has by default.
  EXPECT_EQ(got[7]["ok"], (json{{"width", 800}, {"height", 600}}));
  EXPECT_EQ(got[8]["ok"], 1);
  // This rests on the test session's screen being 1920 by 1080; a session of another size fails
  // here.
  EXPECT_EQ(got[9]["ok"]["size"], (json{{"width", 1920}, {"height", 1080}}));
  // The point 10, 10 lies on the primary monitor, so both queries must describe the same one.
  EXPECT_EQ(got[10]["ok"], got[9]["ok"]);
}

TEST_F(ShellOperationsGuiTest, RestartStartsANewInstanceAndExitKeepsItsStatus) {
  // The page gets its answer even though a restart was asked for, and the hook counts the relaunch
  // instead of starting a process.
  EXPECT_EQ(calls({{"process.restart", json::object()}}), (json{{{"ok", nullptr}}}));
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(calls({{"process.exit", {{"code", 3}}}}), (json{{{"ok", nullptr}}}));
  // The status is kept by the shell for its caller to read; the test process itself goes on
  // running.
  EXPECT_EQ(ShellPeer::exit_code(*shell_), 3);
}

}  // namespace
}  // namespace kestrova::shell
