// The page's shell operations behind the permission set: what the page in window `main`
// may do with local files, paths and outside addresses, and what is refused.

#include "kestrova/shell/application_operations.hpp"
#include "kestrova/shell/file_system_operations.hpp"
#include "kestrova/shell/opener_operations.hpp"
#include "kestrova/shell/path_operations.hpp"
#include "kestrova/shell/permission_set.hpp"
#include "kestrova/shell/serial_worker.hpp"
#include "kestrova/shell/shell_operations.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The thread a worker runs its tasks on.
std::thread::id worker_thread_of(SerialWorker& worker) {
  // Blocks until the worker has run the task, so calling this from the worker's own thread would
  // wait for itself.
  std::promise<std::thread::id> id;
  worker.post([&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// What one call came to. A default Answer counts as failed, so a call without an answer cannot
// pass for a success.
struct Answer {
  bool ok = false;
  json value;         // when ok
  std::string error;  // otherwise
};

class ShellOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart, and whatever an earlier run left under
    // that name is cleared before the folder is made anew.
    root_ = fs::temp_directory_path() / ("kr-shell-ops-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // call() expects its answer by the time dispatch returns, so file tasks run in place here; the
    // worker and queue tests below build their own operations with another runner. handles_ and
    // held_ are shared with the tests, which look at them directly.
    add_file_system_operations(ops_, handles_, run_here, held_);
    // The temp and appData folders point below the test's own root, so operations that resolve
    // them stay inside it.
    add_path_operations(ops_, {{"temp", root_.string()}, {"appData", (root_ / "app-data").string()}, {"home", "/root"}});
    // Records the address instead of opening it. Since the list grows just when a request gets
    // this far, it also shows what was refused before.
    add_opener_operations(ops_, [this](const std::string& url) -> Result<void> {
      opened_.push_back(url);
      return {};
    });
    add_application_operations(ops_, {"Kestrova Viewer", "0.6.2", "com.kestrova.viewer"});
  }
  void TearDown() override { fs::remove_all(root_); }

  Answer call(const std::string& command, json args = json::object(), Caller caller = {"main", true}) {
    std::optional<Answer> answer;
    InvokeRequest request{command, std::move(args), Responder([&](bool ok, std::string text) {
                            answer = ok ? Answer{true, json::parse(text), {}} : Answer{false, {}, text};
                          }),
                          nullptr};
    // dispatch returns false for a command that is not a shell operation and leaves it unanswered.
    // The made-up error text sets that apart from a refusal, which is an answer.
    if (!ops_.dispatch(request, caller)) return {false, {}, "not a shell operation"};
    EXPECT_TRUE(answer) << command << " did not answer";
    return answer.value_or(Answer{});
  }

  // For calls that should succeed. A failure is reported with its error and yields null, so the
  // test goes on with a value that matches nothing useful.
  json ok(const std::string& command, json args = json::object()) {
    Answer a = call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << ": " << a.error;
    return a.value;
  }

  std::string path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  ShellOperations ops_;
  // Kept by the fixture too, so a test can count the open handles after a close.
  std::shared_ptr<FileHandles> handles_ = std::make_shared<FileHandles>();
  std::shared_ptr<HeldChunks> held_ = std::make_shared<HeldChunks>();
  std::vector<std::string> opened_;
};

TEST_F(ShellOperationsTest, OnlyTheGrantedOperationsForOurPageInWindowMain) {
  // The rows show three outcomes: allowed and answered, refused by the permission set, and
  // permitted but not offered on this platform. The last has its own message, so a page can tell a
  // missing feature from a forbidden one.
  const struct {
    const char* name;
    const char* command;
    Caller caller;
    const char* error;  // nullptr: allowed
  } rows[] = {
      {"granted", "app.version", {"main", true}, nullptr},
      {"remote origin", "app.version", {"main", false}, "Command app.version not allowed by ACL"},
      {"other window", "app.version", {"settings", true}, "Command app.version not allowed by ACL"},
      {"separate confirm dialog", "dialog.confirm", {"main", true}, "Command dialog.confirm not allowed by ACL"},
      {"separate ask dialog", "dialog.ask", {"main", true}, "Command dialog.ask not allowed by ACL"},
      {"dedicated create", "fs.create", {"main", true}, "Command fs.create not allowed by ACL"},
      {"truncate", "fs.truncate", {"main", true}, "Command fs.truncate not allowed by ACL"},
      {"watch", "fs.watch", {"main", true}, "Command fs.watch not allowed by ACL"},
      {"close the window", "window.close", {"main", true}, "Command window.close not allowed by ACL"},
      {"set the title", "window.set_title", {"main", true}, "Command window.set_title not allowed by ACL"},
      {"new web view", "webview.create_webview", {"main", true}, "Command webview.create_webview not allowed by ACL"},
      {"granted but unused here", "menu.new", {"main", true}, "menu.new is not available on this platform"},
      {"updater", "updater.check", {"main", true}, "updater.check is not available on this platform"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Answer a = call(row.command, {}, row.caller);
    EXPECT_EQ(a.ok, row.error == nullptr) << a.error;
    if (row.error) {
      // Compared in full and not by a part, so a change of wording in these refusals shows here.
      EXPECT_EQ(a.error, row.error);
    }
  }
  // The areas in the next test add up to the same number: 7+4+20+8+3+2+2+4+28+4+5+22+11+1 = 121. A
  // changed grant needs both places changed. This size also notices a name granted twice, which
  // the sets compared there would hide.
  EXPECT_EQ(granted_operations().size(), 121u);
  // The application's own commands are not the permission set's business.
  EXPECT_EQ(call("multi_open", {}, {"main", false}).error, "not a shell operation");
  EXPECT_EQ(call("auth_state").error, "not a shell operation");
}

// The grant, area by area as the page needs it: every operation listed is allowed and
// nothing else is.
TEST(PermissionSet, GrantsExactlyTheListedOperations) {
  // The count stands beside the names on purpose of a second check: adding or dropping a name
  // without changing its count fails, so a grant is not widened by a slip in a long string.
  const struct {
    std::string_view area;
    std::size_t count;
    std::string_view operations;
  } areas[] = {
      {"app", 7, "bundle_type identifier name register_listener remove_listener version shell_version"},
      {"event", 4, "emit emit_to listen unlisten"},
      {"fs", 20,
       "copy_file exists lstat mkdir open read read_dir read_file read_held read_text_file read_text_file_lines "
       "release_held "
       "read_text_file_lines_next remove rename seek stat write write_file write_text_file"},
      {"path", 8, "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"dialog", 3, "message open save"},
      {"opener", 2, "open_url reveal_item_in_dir"},
      {"process", 2, "exit restart"},
      {"updater", 4, "check download download_and_install install"},
      {"window", 28,
       "available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
       "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
       "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize monitor_from_point "
       "outer_position outer_size primary_monitor scale_factor set_fullscreen theme title"},
      {"webview", 4, "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"image", 5, "from_bytes from_path new rgba size"},
      {"menu", 22,
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"tray", 11,
       "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
       "set_temp_dir_path set_title set_tooltip set_visible"},
      {"resources", 1, "close"},
  };
  std::set<std::string> listed;
  for (const auto& a : areas) {
    SCOPED_TRACE(a.area);
    std::size_t n = 0;
    std::istringstream words{std::string(a.operations)};
    // Splits the list at white space, which is why the pieces of a list must end in a blank where
    // the string is broken over lines. Without it two names would run together and the permission
    // check would fail.
    for (std::string op; words >> op; ++n) {
      const std::string name = std::string(a.area) + "." + op;
      EXPECT_TRUE(check_permission(name, {"main", true})) << name;
      EXPECT_TRUE(is_shell_operation(name)) << name;
      listed.insert(name);
    }
    EXPECT_EQ(n, a.count);
  }
  std::set<std::string> granted;
  for (std::string_view op : granted_operations()) granted.emplace(op);
  // The loop above shows that each listed operation is allowed; this equality adds the other
  // direction, that nothing beyond the list is granted.
  EXPECT_EQ(granted, listed);
}

TEST_F(ShellOperationsTest, ListsFoldersAnywhereHiddenEntriesIncluded) {
  const json root = ok("fs.read_dir", {{"path", "/"}});
  EXPECT_FALSE(root.empty());
  std::ofstream(path(".hidden")) << "x";
  fs::create_directory(path("sub"));
  json entries = ok("fs.read_dir", {{"path", root_.string()}});
  // A folder's entries come in no fixed order, so they are sorted by name before the comparison.
  // The dot sorts before letters, which puts .hidden first.
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(entries, (json{{{"name", ".hidden"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
                           {{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}}));
  EXPECT_EQ(ok("fs.stat", {{"path", path(".hidden")}})["size"], 1);
  EXPECT_EQ(ok("fs.exists", {{"path", path(".hidden")}}), true);
  // The parent is missing as well, and the answer is still a plain false and not an error.
  EXPECT_EQ(ok("fs.exists", {{"path", path("missing/deeper")}}), false);
  Answer missing = call("fs.read_dir", {{"path", path("missing")}});
  EXPECT_FALSE(missing.ok);
  // The error has to name the path, so that the page can say which folder was not found.
  EXPECT_NE(missing.error.find("missing"), std::string::npos) << missing.error;
}

TEST_F(ShellOperationsTest, CreatesFoldersInTheTemporaryFolder) {
  // This is the root folder set up above, not the machine's own temporary folder, so the joined
  // path can be compared exactly.
  const std::string temp = ok("path.resolve_directory", {{"directory", "temp"}});
  const std::string batch = ok("path.join", {{"paths", {temp, "clipboard", "1700000000000"}}});
  EXPECT_EQ(batch, path("clipboard/1700000000000"));
  ok("fs.mkdir", {{"path", batch}, {"recursive", true}});
  EXPECT_TRUE(fs::is_directory(batch));
  ok("fs.mkdir", {{"path", batch}, {"recursive", true}});  // already there: fine with parents
  EXPECT_FALSE(call("fs.mkdir", {{"path", batch}}).ok);   // without: it exists
  ok("fs.remove", {{"path", path("clipboard")}, {"recursive", true}});
  EXPECT_FALSE(fs::exists(path("clipboard")));
}

// On a worker, as in the application: the page's calls return at once and run in the
// order they came, each write after the one before it and the close after them all.
TEST_F(ShellOperationsTest, OnAWorkerOperationsLeaveTheCallerAndKeepTheirOrder) {
  ShellOperations ops;
  auto worker = std::make_shared<SerialWorker>("kr-test-files");
  // The runner holds the worker by shared pointer, so it lives at least as long as the operations
  // that post to it. These operations are separate from the fixture's, which run in place.
  add_file_system_operations(ops, std::make_shared<FileHandles>(),
                             [worker](std::function<void()> task) { worker->post(std::move(task)); });
  // Guards answers and answered_on, which the responders fill on the worker's thread while this
  // one is still sending.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> answers;
  std::set<std::thread::id> answered_on;
  std::promise<void> all_answered;
  constexpr int kWrites = 200;
  auto send = [&](const std::string& command, json args) {
    InvokeRequest request{command, std::move(args), Responder([&](bool ok, std::string text) {
                            std::lock_guard lock(mutex);
                            answers.emplace_back(ok, std::move(text));
                            answered_on.insert(std::this_thread::get_id());
                            // The open, 200 writes and the close make 202 answers. The comparison
                            // is for equality because a promise may be set once; a second
                            // set_value would throw.
                            if (answers.size() == kWrites + 2) all_answered.set_value();
                          }),
                          nullptr};
    ASSERT_TRUE(ops.dispatch(request, {"main", true}));
  };
  // The handle is the first one of a new table; the writes need not wait for it.
  send("fs.open", {{"path", path("ordered.bin")}, {"options", {{"write", true}, {"create", true}}}});
  std::string expected;
  for (int i = 0; i < kWrites; ++i) {
    // The pieces run from 000 to 199, so each is different and two swapped or lost writes show in
    // the 600 bytes of the finished file.
    const std::string piece = fmt::format("{:03}", i);  // three characters: four of base64
    expected += piece;
    std::string b64(4, '\0');
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::uint32_t v = (std::uint32_t(std::uint8_t(piece[0])) << 16) | (std::uint32_t(std::uint8_t(piece[1])) << 8) |
                            std::uint8_t(piece[2]);
    // Takes the 24 bits six at a time from the top. For 000 the value is 0x303030, which splits
    // into 12, 3, 0 and 48, giving MDAw. Three bytes fill four characters exactly, so no padding
    // is needed.
    for (int c = 0; c < 4; ++c) b64[c] = kAlphabet[(v >> (18 - 6 * c)) & 63];
    send("fs.write", {{"rid", 1}, {"data_b64", b64}});
  }
  send("resources.close", {{"rid", 1}});
  // The time limit turns a lost answer into a failed test instead of one that hangs.
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // From here the answers are read under the lock the last responder held when it set the promise,
  // so that responder has finished with them.
  std::lock_guard lock(mutex);
  for (const auto& [ok, text] : answers) EXPECT_TRUE(ok) << text;
  // The first answer is the open's, and its handle 1 confirms the number the writes used before it
  // was known.
  EXPECT_EQ(answers.front().second, "1");
  EXPECT_EQ(answers.back().second, "null");
  // One thread in the set, and it is the worker's, so nothing was answered on the calling thread.
  // Asking the worker while the lock is held does not deadlock, since that task does not take the
  // lock.
  EXPECT_EQ(answered_on, std::set<std::thread::id>{worker_thread_of(*worker)});
  std::ifstream in(path("ordered.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST_F(ShellOperationsTest, WritesWithCreateAndTruncateReadsAndSeeks) {
  // Longer than the five bytes written next. Without truncation the file would read hello56789,
  // and the read from offset 1 would show the old tail.
  std::ofstream(path("file.bin")) << "0123456789";
  const auto rid = ok("fs.open", {{"path", path("file.bin")}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  EXPECT_EQ(ok("fs.write", {{"rid", rid}, {"data_b64", "aGVsbG8="}}), 5);  // "hello"
  ok("resources.close", {{"rid", rid}});
  // The close must drop the handle from the table and not just close the file under it.
  EXPECT_EQ(handles_->size(), 0u);

  const auto in = ok("fs.open", {{"path", path("file.bin")}, {"options", {{"read", true}}}});
  // The seek answers the new position counted from the start, here 1.
  EXPECT_EQ(ok("fs.seek", {{"rid", in}, {"offset", 1}, {"whence", "start"}}), 1);
  // Asking for 64 bytes with four left gives those four. A short read is not an error; the end is
  // told apart by null on the next read.
  EXPECT_EQ(ok("fs.read", {{"rid", in}, {"len", 64}}), "ZWxsbw==");  // "ello": the old tail is gone
  EXPECT_EQ(ok("fs.read", {{"rid", in}, {"len", 64}}), nullptr);     // end of file
  ok("resources.close", {{"rid", in}});
  // A closed handle is refused by number, so a late read cannot reach another file.
  EXPECT_EQ(call("fs.read", {{"rid", in}, {"len", 1}}).error, fmt::format("no open file with handle {}", in.get<int>()));

  // Append mode, and a new file only when asked for.
  const auto app = ok("fs.open", {{"path", path("file.bin")}, {"options", {{"append", true}}}});
  ok("fs.write", {{"rid", app}, {"data_b64", "IQ=="}});
  ok("resources.close", {{"rid", app}});
  EXPECT_EQ(ok("fs.read_text_file", {{"path", path("file.bin")}}), "hello!");
  // write alone opens an existing file; without create or createNew a missing one is an error, so
  // a mistyped name leaves no empty file.
  EXPECT_FALSE(call("fs.open", {{"path", path("new.bin")}, {"options", {{"write", true}}}}).ok);
  EXPECT_FALSE(call("fs.write", {{"rid", 1}, {"data_b64", "not base64"}}).ok);
}

// Bytes read into the core's hold go to another file by ref without ever being text; a
// ref is good for one write, and a write takes exactly one form of bytes.
TEST_F(ShellOperationsTest, HeldBytesGoFromOneFileToAnotherByRef) {
  // The length is passed because the text starts with a NUL, where a plain C string would end. The
  // byte 0xff is not valid UTF-8, so the content would not survive being handled as text.
  std::ofstream(path("source.bin"), std::ios::binary) << std::string("\0\1\xff tail", 8);
  const auto in = ok("fs.open", {{"path", path("source.bin")}, {"options", {{"read", true}}}});
  const auto out = ok("fs.open", {{"path", path("copy.bin")}, {"options", {{"write", true}, {"create", true}}}});
  // The first read takes three of the eight bytes and the second asks for more than is left and
  // gets five. Each has its own ref, and together they are the 8 bytes held below.
  const auto first = ok("fs.read_held", {{"rid", in}, {"len", 3}});
  EXPECT_EQ(first["length"], 3);
  const auto rest = ok("fs.read_held", {{"rid", in}, {"len", 64}});
  EXPECT_EQ(rest["length"], 5);
  EXPECT_EQ(ok("fs.read_held", {{"rid", in}, {"len", 64}}), nullptr);  // end of file
  EXPECT_EQ(held_->held_bytes(), 8u);
  EXPECT_EQ(ok("fs.write", {{"rid", out}, {"data_ref", first["ref"]}}), 3);
  EXPECT_EQ(ok("fs.write", {{"rid", out}, {"data_ref", rest["ref"]}}), 5);
  // Writing by ref takes the chunk out of the hold, so after 3 and 5 bytes nothing is left to
  // free.
  EXPECT_EQ(held_->held_bytes(), 0u);
  ok("resources.close", {{"rid", out}});
  std::ifstream copy(path("copy.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), std::string("\0\1\xff tail", 8));

  // The out handle is already closed here, yet the errors speak of the ref and of the form of the
  // bytes. Those are checked before the handle is looked up, and the form before the ref, as the
  // row with both forms shows.
  const struct {
    const char* name;
    json args;
    const char* error;
  } refused[] = {
      {"a ref already taken", {{"rid", out}, {"data_ref", first["ref"]}}, "no held chunk"},
      {"a ref never given", {{"rid", out}, {"data_ref", 999}}, "no held chunk 999"},
      {"both forms", {{"rid", out}, {"data_ref", 1}, {"data_b64", "AA=="}}, "exactly one"},
      {"neither form", {{"rid", out}}, "exactly one"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    const auto answer = call("fs.write", row.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find(row.error), std::string::npos) << answer.error;
  }
  ok("resources.close", {{"rid", in}});
}

// A write the page has called keeps its bytes however long it waits behind other file
// work: neither their age nor a release takes them, while fs.release_held answers at once
// and hands back the others. A write dropped unrun frees its bytes.
TEST(HeldFileWrites, AWriteCalledKeepsItsBytesUntilItRuns) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads the local above, so the test ages chunks by moving it. No timer is given,
  // which is why drop_stale is called by hand below.
  auto held = std::make_shared<HeldChunks>(HeldChunks::Options{.clock = [&] { return now; }});
  std::vector<std::function<void()>> queued;  // the file worker, stuck behind a long copy
  ShellOperations ops;
  // File tasks are just stored, and they run when run_queued is called. That lets the test act
  // between the moment a write is called and the moment it runs.
  add_file_system_operations(
      ops, std::make_shared<FileHandles>(), [&](std::function<void()> task) { queued.push_back(std::move(task)); },
      held);
  // A deque, because adding at its end leaves references to earlier elements valid. The responders
  // and the test keep such references while further calls are made; a vector could move its
  // elements and break them.
  std::deque<std::optional<Answer>> answers;  // each call's, when it comes
  auto call = [&](const std::string& command, json args) -> std::optional<Answer>& {
    auto& answer = answers.emplace_back();
    InvokeRequest request{command, std::move(args), Responder([&answer](bool ok, std::string text) {
                            answer = ok ? Answer{true, json::parse(text), {}} : Answer{false, {}, text};
                          }),
                          nullptr};
    EXPECT_TRUE(ops.dispatch(request, {"main", true}));
    return answer;
  };
  auto run_queued = [&] {
    // The queue is emptied before its tasks run, so a task that queues another does not change the
    // list being walked; the new one waits for the next round.
    for (auto& task : std::exchange(queued, {})) task();
  };
  const auto file = fs::temp_directory_path() / ("kr-held-write-" + std::to_string(::getpid()));
  auto& opened = call("fs.open", {{"path", file.string()}, {"options", {{"write", true}, {"create", true}}}});
  // The open waits in the queue like the rest, and the writes below need its handle.
  run_queued();
  ASSERT_TRUE(opened && opened->ok);

  const auto written = held->hold("s1", {1, 2, 3}).value();
  const auto released = held->hold("s1", {4}).value();
  const auto dropped_unrun = held->hold("s1", {5, 6}).value();
  // The ref is pinned at the call and not when the task runs; otherwise the ageing and the release
  // below would take the bytes while the write waits.
  auto& write = call("fs.write", {{"rid", opened->value}, {"data_ref", written}});
  auto& never_run = call("fs.write", {{"rid", opened->value}, {"data_ref", dropped_unrun}});
  EXPECT_FALSE(write) << "waits its turn";
  now += HeldChunks::kKeep + 1s;
  held->drop_stale();
  // Each kind of ref is given at once: written is pinned, released has already gone with its age,
  // 12345 was not handed out, and released comes twice. None of them may make the call fail.
  auto& release = call("fs.release_held", {{"refs", {written, released, 12345, released}}});
  // The answer is here although the queue has not run, so release_held does not wait behind the
  // file work.
  ASSERT_TRUE(release && release->ok) << "answered at once, unknown and repeated refs passed over";
  // Of the 6 bytes held at first, the unpinned 1 is gone and the pinned 3 and 2 remain.
  EXPECT_EQ(held->held_bytes(), 5u) << "the pinned two stay";

  // The release added no task, so the last one in the queue is the second write. Destroying it
  // destroys its pin as well, which frees 2 of the 5 bytes.
  queued.pop_back();  // the second write never runs
  EXPECT_EQ(held->held_bytes(), 3u);
  run_queued();
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->ok) << write->error;
  EXPECT_EQ(write->value, 3);
  // The dropped write may have no answer or a failed one; both are accepted, but a success would
  // be a lie to the page.
  EXPECT_FALSE(never_run && never_run->ok) << "dropped unrun";
  EXPECT_EQ(held->held_bytes(), 0u);
  EXPECT_FALSE(held->take(released));
  call("resources.close", {{"rid", opened->value}});
  // The close is queued too, so the file's size is read after it has run.
  run_queued();
  // The three bytes of the first write and none of the dropped one.
  EXPECT_EQ(fs::file_size(file), 3u);
  fs::remove(file);

  // Read without run_queued, so bad arguments are answered at once as well. A negative number
  // cannot be a ref, and the next call leaves the list out altogether.
  EXPECT_FALSE(call("fs.release_held", {{"refs", {-1}}})->ok);
  EXPECT_FALSE(call("fs.release_held", json::object())->ok);
}

TEST_F(ShellOperationsTest, RenamesAPartialFileOverItsFinalNameAndCopiesFiles) {
  std::ofstream(path("report.pdf")) << "old";
  std::ofstream(path("report.pdf.part")) << "complete";
  // The target exists with other content. The rename replaces it in one step, so a reader of the
  // final name finds the old file or the complete new one.
  ok("fs.rename", {{"oldPath", path("report.pdf.part")}, {"newPath", path("report.pdf")}});
  EXPECT_EQ(ok("fs.read_text_file", {{"path", path("report.pdf")}}), "complete");
  EXPECT_FALSE(fs::exists(path("report.pdf.part")));

  fs::create_directory(path("other"));
  ok("fs.copy_file", {{"fromPath", path("report.pdf")}, {"toPath", path("other/report.pdf")}});
  EXPECT_EQ(ok("fs.read_file", {{"path", path("other/report.pdf")}}), "Y29tcGxldGU=");
  EXPECT_TRUE(fs::exists(path("report.pdf")));

  ok("fs.write_text_file", {{"path", path("appended.txt")}, {"data", "a"}});
  // Without append the second write would replace the file and leave just b; the ab read back
  // below shows that it was added.
  ok("fs.write_text_file", {{"path", path("appended.txt")}, {"data", "b"}, {"append", true}});
  ok("fs.write_file", {{"path", path("bytes.bin")}, {"data_b64", "AAEC"}});
  EXPECT_EQ(ok("fs.read_text_file", {{"path", path("appended.txt")}}), "ab");
  // Four base64 characters without padding are three bytes, so the file must not hold the four
  // characters themselves.
  EXPECT_EQ(fs::file_size(path("bytes.bin")), 3u);
}

TEST_F(ShellOperationsTest, OpensOnlyAddressesInTheUrlScope) {
  // The permitted rows cover https, http, mailto and tel. The refused ones would open a local
  // file, start another program by its own scheme or run script.
  const struct {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://kestrova.example/terms", true},
      {"mailto:support@kestrova.example", true},
      {"http://example.test/", true},
      {"tel:+41000000", true},
      {"file:///etc/passwd", false},
      {"custom-scheme://open", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    Answer a = call("opener.open_url", {{"url", row.url}});
    EXPECT_EQ(a.ok, row.allowed);
    if (!row.allowed) {
      EXPECT_EQ(a.error, std::string("Not allowed to open url ") + row.url);
    }
  }
  // Besides the answers, the opener itself must have seen the four permitted addresses, unchanged
  // and in order, and none of the refused ones.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://kestrova.example/terms", "mailto:support@kestrova.example",
                                               "http://example.test/", "tel:+41000000"}));
}

TEST_F(ShellOperationsTest, PathsAndIdentity) {
  // Joining /a/, b and ../c gives /a/b/../c, which is tidied to /a/c, while an absolute part such
  // as /abs discards what came before it. extname gives what follows the last dot, without the
  // dot, so c.tar.gz yields gz. A root without a parent and a name without an extension are
  // failures, not empty strings.
  const struct {
    const char* command;
    json args;
    json expected;  // null: fails
  } rows[] = {
      {"path.resolve_directory", {{"directory", "appData"}}, (fs::path(root_) / "app-data").string()},
      {"path.resolve_directory", {{"directory", "nowhere"}}, nullptr},
      {"path.join", {{"paths", {"/a/", "b", "../c"}}}, "/a/c"},
      {"path.join", {{"paths", {"a", "/abs"}}}, "/abs"},
      {"path.normalize", {{"path", "/a/./b//c/"}}, "/a/b/c"},
      {"path.dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"path.dirname", {{"path", "/"}}, nullptr},
      {"path.basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"path.extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"path.extname", {{"path", "/a/b/c"}}, nullptr},
      {"path.is_absolute", {{"path", "relative/x"}}, false},
      {"app.name", json::object(), "Kestrova Viewer"},
      {"app.version", json::object(), "0.6.2"},
  };
  for (const auto& row : rows) {
    // Several rows share a command, so the arguments are added to tell them apart in a failure.
    SCOPED_TRACE(row.command + (" " + row.args.dump()));
    Answer a = call(row.command, row.args);
    // A null in the table stands for a call that must fail, so no row can expect a successful
    // null.
    EXPECT_EQ(a.ok, !row.expected.is_null()) << a.error;
    if (a.ok) {
      EXPECT_EQ(a.value, row.expected);
    }
  }
}

}  // namespace
}  // namespace kestrova::shell
