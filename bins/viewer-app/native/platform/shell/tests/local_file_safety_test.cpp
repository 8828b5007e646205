// The page's file-system operations where a host, another local user or a full disk could
// make them write where nobody chose: private folders and files, the folder the user chose,
// exclusive creation, removal that never follows a link, and writes that fail cleanly.

#include "kestrova/shell/file_system_operations.hpp"
#include "kestrova/shell/shell_operations.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One call's outcome. When ok is true, value holds the answer text parsed as JSON and error is
// empty; otherwise error holds the text as it came and value stays null.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
};

// The operations of one page, called as the page in window `main` calls them.
class PageFiles {
 public:
  // No runner is passed for the tasks, and call() reads its answer as soon as dispatch returns, so
  // the operations here have to finish on the calling thread.
  PageFiles() { add_file_system_operations(ops_, std::make_shared<FileHandles>()); }

  Answer call(const std::string& command, json args) {
    // The responder fills this local by reference, so the answer must come before call() returns.
    std::optional<Answer> answer;
    InvokeRequest request{command, std::move(args), Responder([&](bool ok, std::string text) {
                            answer = ok ? Answer{true, json::parse(text), {}} : Answer{false, {}, text};
                          }),
                          nullptr};
    // The caller is given as the page in window main. What dispatch returns is not looked at: a
    // command it does not take leaves the answer empty and ends in the fallback below.
    ops_.dispatch(request, {"main", true});
    // A command that stays silent becomes a failed Answer naming it, so the test reports it
    // instead of reading an empty optional.
    return answer.value_or(Answer{false, {}, command + " did not answer"});
  }

 private:
  ShellOperations ops_;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Permission bits of the entry itself. lstat does not follow a link in the last place, and the
// mask drops the file type but keeps setuid, setgid and sticky, so a comparison with 0700 also
// fails if one of those is set. If lstat fails the test is marked failed and the result is 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class LocalFileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders. A leftover under the same name is removed first, because several tests depend on
    // which files do not exist yet.
    root_ = fs::temp_directory_path() / ("kr-file-safety-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test starts. This one file is the baseline that expect_outside_untouched() compares with.
    std::ofstream(root_ / "outside" / "keep.txt") << "precious";
  }
  void TearDown() override {
    std::error_code ec;
    // With the error code a failed clean-up does not throw out of TearDown. remove_all deletes
    // links as links, so the ones the tests plant do not lead it elsewhere.
    fs::remove_all(root_, ec);
  }

  Answer call(const std::string& command, json args) { return files_.call(command, std::move(args)); }
  // For calls that should succeed. args is copied into the call because the failure message still
  // prints it. After a failure the test goes on with a null value, and turning that into a string
  // or number throws.
  json ok(const std::string& command, json args) {
    Answer a = call(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args.dump() << ": " << a.error;
    return a.value;
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // The outside folder as the test made it: nothing added, nothing changed.
  void expect_outside_untouched() const {
    // The count catches a file created through a link, and the text check below catches one
    // written through it. Both are needed, since neither sees the other's damage.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ / "outside")) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(read_text(root_ / "outside" / "keep.txt"), "precious");
  }

  fs::path root_;
  PageFiles files_;
};

TEST_F(LocalFileSafetyTest, PrivateFoldersAndFilesAreTheUsersAlone) {
  const std::string clip = path("runtime/clipboard");
  // With a plain name mkdir answers null; the calls further down, with a name ending in XXXXXX,
  // answer the path they made.
  EXPECT_EQ(ok("fs.mkdir", {{"path", clip}, {"recursive", true}, {"private", true}}), nullptr);
  EXPECT_EQ(mode_of(clip), 0700u);
  // The parent did not exist either. A folder made on the way to a private one must be just as
  // closed, or others could reach into it and swap what lies below.
  EXPECT_EQ(mode_of(path("runtime")), 0700u);
  // Taken over again at the next start; a folder of ours that others could enter is closed.
  fs::permissions(clip, fs::perms(0755));
  // The folder now exists with mode 0755. The recursive form accepts it, and the private flag has
  // to bring it back to 0700 rather than leave the mode it found.
  ok("fs.mkdir", {{"path", clip}, {"recursive", true}, {"private", true}});
  EXPECT_EQ(mode_of(clip), 0700u);

  // Each batch gets a new folder of its own.
  const std::string first = ok("fs.mkdir", {{"path", clip + "/1700000000000-XXXXXX"}, {"private", true}});
  // The same template a second time must give another folder, so two batches that start with the
  // same digits do not mix. The six X are replaced, as mkdtemp does it, which is why the caller
  // has to use the answered path and not the one it asked for.
  const std::string second = ok("fs.mkdir", {{"path", clip + "/1700000000000-XXXXXX"}, {"private", true}});
  EXPECT_TRUE(first.starts_with(clip + "/1700000000000-")) << first;
  EXPECT_FALSE(first.ends_with("XXXXXX")) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(mode_of(first), 0700u);
  EXPECT_FALSE(call("fs.mkdir", {{"path", first}, {"private", true}}).ok);  // without recursive: only a new one

  // createNew refuses a name that is already there, noFollow refuses a link in the last place, and
  // the mode is given at creation, so there is no moment when the file is open to others.
  const auto rid = ok("fs.open", {{"path", first + "/report.pdf"},
                                  {"options", {{"write", true}, {"createNew", true}, {"noFollow", true}, {"mode", 0600}}}});
  ok("fs.write", {{"rid", rid}, {"data_b64", "aGVsbG8="}});
  ok("resources.close", {{"rid", rid}});
  // 0600 has no group or other bits for a usual umask to clear, so the exact value can be
  // expected.
  EXPECT_EQ(mode_of(first + "/report.pdf"), 0600u);
}

TEST_F(LocalFileSafetyTest, PlantedLinksAndForeignFoldersAreRefused) {
  fs::create_directories(root_ / "runtime");
  fs::create_symlink(root_ / "outside", root_ / "runtime" / "linked");
  fs::create_directories(root_ / "runtime" / "foreign");
  // An id that is surely not ours: 65534, or 65533 when the test itself runs as 65534.
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  // Changing the owner takes privileges. The outcome is kept rather than asserted, so an ordinary
  // user still runs the other rows.
  const bool can_give_away = ::chown((root_ / "runtime" / "foreign").c_str(), other, other) == 0;
  fs::create_directories(root_ / "runtime" / "ours");
  fs::create_symlink(root_ / "outside" / "keep.txt", root_ / "runtime" / "ours" / "swapped.txt");
  // The target does not exist, so a creation that followed this link would put planted.txt into
  // the outside folder, where the entry count would show it.
  fs::create_symlink(root_ / "outside" / "planted.txt", root_ / "runtime" / "ours" / "dangling.txt");
  // Both modes are noted before any call, because a private mkdir that followed the link or took
  // over the foreign folder would set 0700 on it.
  const mode_t outside_mode = mode_of(root_ / "outside");
  const mode_t foreign_mode = mode_of(root_ / "runtime" / "foreign");

  // The two createNew rows leave out noFollow on purpose of the check: exclusive creation by
  // itself treats a link as an existing name, dangling or not. The last row opens an existing
  // name, where noFollow alone has to refuse.
  const struct {
    const char* name;
    const char* command;
    json args;
    const char* error;  // a part of the answer's error
  } rows[] = {
      {"linked clipboard folder", "fs.mkdir", {{"path", path("runtime/linked")}, {"recursive", true}, {"private", true}},
       "a symbolic link"},
      {"foreign clipboard folder", "fs.mkdir", {{"path", path("runtime/foreign")}, {"recursive", true}, {"private", true}},
       "owned by another user"},
      {"new file over a link", "fs.open",
       {{"path", path("runtime/ours/swapped.txt")}, {"options", {{"write", true}, {"createNew", true}, {"mode", 0600}}}},
       "File exists"},
      {"new file over a dangling link", "fs.open",
       {{"path", path("runtime/ours/dangling.txt")}, {"options", {{"write", true}, {"createNew", true}, {"mode", 0600}}}},
       "File exists"},
      {"reopening through a link", "fs.open",
       {{"path", path("runtime/ours/swapped.txt")}, {"options", {{"write", true}, {"append", true}, {"noFollow", true}}}},
       "a symbolic link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Handing a folder to another user takes root; elsewhere that row cannot be set up.
    if (std::string_view(row.name) == "foreign clipboard folder" && !can_give_away) continue;
    Answer a = call(row.command, row.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(contains(a.error, row.error)) << a.error;
  }
  EXPECT_EQ(mode_of(root_ / "outside"), outside_mode);  // never chmod'ed through the link
  // Whoever could give the folder away could normally also change its mode, so an unchanged mode
  // shows that the owner was checked before anything was set.
  EXPECT_EQ(mode_of(root_ / "runtime" / "foreign"), foreign_mode);
  expect_outside_untouched();
}

TEST_F(LocalFileSafetyTest, RemovalNeverFollowsLinks) {
  // The links lie at three depths: stale-link is itself the path to remove, folder-link is
  // directly inside the removed folder, and file-link is one level further down. The recursion
  // must treat them alike.
  const fs::path batch = root_ / "clipboard" / "1700000000000-abcdef";
  fs::create_directories(batch / "deeper");
  std::ofstream(batch / "file.txt") << "x";
  fs::create_symlink(root_ / "outside", batch / "folder-link");
  fs::create_symlink(root_ / "outside" / "keep.txt", batch / "deeper" / "file-link");
  fs::create_symlink(root_ / "outside", root_ / "clipboard" / "stale-link");

  // A stale entry that is a link goes as a link; the folder it points at stays.
  ok("fs.remove", {{"path", path("clipboard/stale-link")}, {"recursive", true}});
  ok("fs.remove", {{"path", batch.string()}, {"recursive", true}});
  // symlink_status looks at the name itself. Plain exists() follows links, so a link left behind
  // with its target deleted would look as if it had been removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(batch)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "clipboard" / "stale-link")));
  expect_outside_untouched();
  EXPECT_FALSE(call("fs.remove", {{"path", batch.string()}}).ok);  // already gone
}

TEST_F(LocalFileSafetyTest, WritesStayInTheChosenFolder) {
  const fs::path chosen = root_ / "chosen";
  fs::create_directories(chosen / "sub");
  std::ofstream(chosen / "sub" / "source.bin") << "bytes";
  // Two ways out of the chosen folder: escape is a link in the middle of a path such as
  // escape/new.txt, last-link is a link as the final name.
  fs::create_symlink(root_ / "outside", chosen / "escape");
  fs::create_symlink(root_ / "outside" / "keep.txt", chosen / "last-link");
  const std::string within = chosen.string() + "/";  // as a folder picker may give it

  // Relative paths count from the chosen folder. In x/../../outside/new.txt the first .. cancels x
  // and the second leaves the folder, giving outside/new.txt under the root, although x does not
  // exist. The NUL row passes its length, 26, because without it the string would end at the NUL
  // and become the permitted name new.
  const struct {
    const char* name;
    std::string path;
    const char* error;  // nullptr: allowed
  } rows[] = {
      {"parent", "..", "outside"},
      {"parent's file", "../outside/new.txt", "outside"},
      {"climbing out from below", "x/../../outside/new.txt", "outside"},
      {"absolute elsewhere", path("outside/new.txt"), "outside"},
      {"the folder itself", ".", "outside"},
      {"through a link to elsewhere", "escape/new.txt", "a symbolic link under"},
      {"a NUL in the name", std::string("new\0/../../outside/new.txt", 26), "NUL"},
      {"a file beneath", "sub/new.txt", nullptr},
      {"back down again", "sub/../sub/new.txt", nullptr},
      {"absolute inside", (chosen / "sub" / "new.txt").string(), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each path goes through five operations that create something, so a check missing from one of
    // them shows. The rename also gives its old path relative to the chosen folder.
    const struct {
      const char* command;
      json args;
    } writes[] = {
        {"fs.open", {{"path", row.path}, {"within", within}, {"options", {{"write", true}, {"createNew", true}}}}},
        {"fs.write_file", {{"path", row.path}, {"within", within}, {"data_b64", "AAEC"}}},
        {"fs.copy_file", {{"fromPath", (chosen / "sub" / "source.bin").string()}, {"toPath", row.path}, {"within", within}}},
        {"fs.mkdir", {{"path", row.path}, {"recursive", true}, {"within", within}}},
        {"fs.rename", {{"oldPath", "sub/source.bin"}, {"newPath", row.path}, {"within", within}}},
    };
    for (const auto& write : writes) {
      SCOPED_TRACE(write.command);
      Answer a = call(write.command, write.args);
      if (row.error == nullptr) {
        EXPECT_TRUE(a.ok) << a.error;
        // Put things back for the next operation.
        std::error_code ec;
        // The rename has moved source.bin to new.txt, so it is moved back before new.txt is
        // removed; the other way round the source would be lost for the following rows. The
        // removal takes a file or a folder, since mkdir makes new.txt a folder, and it lets the
        // next createNew find the name free.
        if (std::string_view(write.command) == "fs.rename") fs::rename(chosen / "sub" / "new.txt", chosen / "sub" / "source.bin");
        fs::remove_all(chosen / "sub" / "new.txt", ec);
      } else {
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(contains(a.error, row.error)) << a.error;
      }
    }
  }
  // The last name is not followed either: the file outside is not written through it.
  Answer through = call("fs.open", {{"path", "last-link"}, {"within", within}, {"options", {{"write", true}, {"create", true}}}});
  EXPECT_FALSE(through.ok);
  EXPECT_TRUE(contains(through.error, "a symbolic link under")) << through.error;
  EXPECT_FALSE(call("fs.write_file", {{"path", "last-link"}, {"within", within}, {"data_b64", "AAEC"}}).ok);
  // Here the link is in the middle and the last name is a real file, so a removal that checked
  // just the last name would delete keep.txt outside.
  EXPECT_FALSE(call("fs.remove", {{"path", "escape/keep.txt"}, {"within", within}}).ok);
  // None of the refused copies and renames may have emptied or moved the source before finding the
  // target unacceptable.
  EXPECT_EQ(read_text(chosen / "sub" / "source.bin"), "bytes");
  expect_outside_untouched();
}

TEST_F(LocalFileSafetyTest, ExclusiveCreationNeverTouchesAnExistingFile) {
  std::ofstream(path("report.pdf.partial")) << "someone else's";
  Answer a = call("fs.open", {{"path", path("report.pdf.partial")}, {"options", {{"write", true}, {"createNew", true}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(contains(a.error, "File exists")) << a.error;
  // The refusal must come before the file is opened for writing, so the other content is intact,
  // not merely still present.
  EXPECT_EQ(read_text(path("report.pdf.partial")), "someone else's");

  // A copy onto its own source would empty it before reading it.
  std::ofstream(path("same.txt")) << "same";
  // The two paths differ as text but name one file, so comparing the strings would not find it.
  EXPECT_FALSE(call("fs.copy_file", {{"fromPath", path("same.txt")}, {"toPath", path("./same.txt")}}).ok);
  EXPECT_EQ(read_text(path("same.txt")), "same");
}

// ---- A full disk and a read-only folder, on small file systems of a private mount namespace.

// Runs `body` in a child with a 1 MiB tmpfs at `full` and a read-only one at `read_only`;
// nullopt with the reason when this machine offers no mount namespace to the test.
std::optional<std::string> in_small_file_systems(const fs::path& full, const fs::path& read_only,
                                                 const std::function<std::string()>& body, std::string& unavailable) {
  // The child has its own copy of memory, so a failed expectation there would not reach the
  // parent's test result. Its findings travel through this pipe as text.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    unavailable = "no pipe";
    return std::nullopt;
  }
  // Read before the fork, because inside a new user namespace the ids show as unmapped until the
  // maps below are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Sends the text and ends the child. _exit skips the exit handlers and stream buffers copied
    // from the parent, which would otherwise run or be flushed twice. Status 77 means the set-up
    // is not possible here, 0 that the body ran.
    auto finish = [&](int status, const std::string& text) {
      [[maybe_unused]] auto n = ::write(pipe_fds[1], text.data(), text.size());
      ::_exit(status);
    };
    // Writes the text in one call, since the kernel accepts a user or group map as a single write
    // and not in pieces. A short write counts as failure.
    auto write_file = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount here: as an unprivileged user in a namespace of its own.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        finish(77, fmt::format("unshare: {}", std::strerror(errno)));
      // An unprivileged process must give up setgroups before the kernel lets it write gid_map.
      // The result is not checked, as a refusal that matters makes the gid_map write fail.
      write_file("/proc/self/setgroups", "deny");
      // Maps the user to the same id inside, one id long: user 1000 writes 1000 1000 1. The
      // folders made before the fork thus still belong to the user the operations run as.
      if (!write_file("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
          !write_file("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
        finish(77, "cannot map the user into its namespace");
    }
    // Must come before the two mounts. Where the root is mounted shared, as is common, they would
    // otherwise spread back to the machine's own namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      finish(77, fmt::format("private mounts: {}", std::strerror(errno)));
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      finish(77, fmt::format("tmpfs: {}", std::strerror(errno)));
    if (::mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0700") != 0)
      finish(77, fmt::format("read-only tmpfs: {}", std::strerror(errno)));
    // The mounts go away with the namespace when the child ends, so nobody has to unmount them and
    // the parent's TearDown finds two plain empty folders.
    finish(0, body());
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buf[4096];
  // Reads to the end before waiting for the child. Waiting first could hang: a report larger than
  // the pipe's buffer blocks the child in write while the parent waits for it to exit. The end is
  // seen because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    unavailable = report;
    return std::nullopt;
  }
  // A crash or another exit status comes back as report text. The caller expects an empty report,
  // so this fails the test instead of skipping it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("the child ended abnormally: {}", report);
  return report;
}

TEST_F(LocalFileSafetyTest, AFullDiskOrReadOnlyFolderFailsClearlyAndLeavesNoPartial) {
  // Both folders must exist before the fork, as the child mounts over them.
  fs::create_directories(root_ / "full");
  fs::create_directories(root_ / "read-only");
  {
    std::ofstream big(root_ / "big.bin", std::ios::binary);
    // 3 MiB, three times what the small file system holds. The file lies outside it, so the copy
    // fails on its target and not on its source.
    big << std::string(3 << 20, 'b');
  }
  const fs::path full = root_ / "full";
  const fs::path read_only = root_ / "read-only";
  const std::string big_b64 = [] {
    // 2 MiB of zeros in base64: "AAAA" per three bytes.
    std::string s;
    // 2097152 / 3 gives 699050 groups, which decode to 2097150 bytes: two short of 2 MiB and well
    // past 1 MiB.
    for (int i = 0; i < (2 << 20) / 3; ++i) s += "AAAA";
    return s;
  }();

  // Everything the child finds wrong, one line each; empty when all held.
  auto body = [&]() -> std::string {
    std::string problems;
    // Collects a line instead of using the test macros, so the child goes on to the remaining
    // checks and sends all its findings together.
    auto expect = [&](bool held, const std::string& what) {
      if (!held) problems += what + "\n";
    };
    PageFiles files;
    const std::string within = full.string();

    // A download's partial file: the write that meets the full disk says so and names the file.
    const Answer opened = files.call("fs.open", {{"path", "report.pdf.partial"}, {"within", within},
                                                 {"options", {{"write", true}, {"createNew", true}}}});
    expect(opened.ok, "open the partial: " + opened.error);
    Answer wrote;
    for (int i = 0; i < 8 && opened.ok; ++i) {
      // 349528 characters are 87382 groups of four, or 262146 bytes. Four such writes make
      // 1048584, 8 bytes more than 1 MiB, so the disk is full by the fourth at the latest and the
      // eight rounds are ample.
      wrote = files.call("fs.write", {{"rid", opened.value}, {"data_b64", big_b64.substr(0, 349528)}});  // 256 KiB
      if (!wrote.ok) break;
    }
    expect(!wrote.ok, "writing 2 MiB to a 1 MiB file system succeeded");
    expect(contains(wrote.error, "No space left on device") && contains(wrote.error, "report.pdf.partial"),
           "the full disk's error: " + wrote.error);
    // Closed before the removal, because a deleted file keeps its space for as long as a handle on
    // it is open.
    files.call("resources.close", {{"rid", opened.value}});
    const Answer removed = files.call("fs.remove", {{"path", "report.pdf.partial"}, {"within", within}});
    expect(removed.ok, "remove the partial: " + removed.error);

    // Whole-file writes and copies take back the file they made.
    const Answer whole = files.call("fs.write_file", {{"path", (full / "whole.bin").string()}, {"data_b64", big_b64}});
    expect(!whole.ok && contains(whole.error, "No space left on device"), "write_file: " + whole.error);
    const Answer copy = files.call("fs.copy_file", {{"fromPath", (root_ / "big.bin").string()},
                                                    {"toPath", (full / "copy.bin").string()}});
    expect(!copy.ok && contains(copy.error, "No space left on device"), "copy_file: " + copy.error);
    std::error_code ec;
    // Covers the three attempts at once: the partial removed by hand above, and whole.bin and
    // copy.bin, which the failed operations had to remove themselves. An error while looking
    // counts as a problem too.
    expect(fs::is_empty(full, ec) && !ec, "something was left on the full disk");

    // A read-only folder refuses every way in, with the system's reason.
    const std::string ro = read_only.string();
    // The refusal comes from the mount and not from permission bits, so it holds for root as well
    // and the test gives the same result for every user.
    const struct {
      const char* command;
      json args;
    } refused[] = {
        {"fs.open", {{"path", ro + "/a.partial"}, {"options", {{"write", true}, {"createNew", true}}}}},
        {"fs.write_file", {{"path", ro + "/a.bin"}, {"data_b64", "AAEC"}}},
        {"fs.mkdir", {{"path", ro + "/folder"}}},
    };
    for (const auto& r : refused) {
      const Answer a = files.call(r.command, r.args);
      expect(!a.ok && contains(a.error, "Read-only file system"), std::string(r.command) + ": " + a.error);
    }
    return problems;
  };

  std::string unavailable;
  const auto report = in_small_file_systems(full, read_only, body, unavailable);
  if (!report) GTEST_SKIP() << "no private mount namespace for a small file system here: " << unavailable;
  EXPECT_EQ(*report, "");
}

}  // namespace
}  // namespace kestrova::shell
