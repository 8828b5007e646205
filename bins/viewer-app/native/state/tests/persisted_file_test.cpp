/*
 * Checks how the state record reaches the disk and how its folder is found from the environment.
 * The fixture tests work in a fresh temporary root: they call save or load with env_, then compare
 * the bytes with golden files, the permission bits, and the message of the step that failed. A
 * process-wide flag makes rename fail on demand, and TearDown clears it for the next test. The
 * folder lookup is tested apart, under a guard that restores the environment variables.
 */
#include "kestrova/state/persisted.hpp"

#include "test_support.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

// Lets a test make the final rename fail. The state library's call binds to this
// definition inside the test executable; everything else passes through to libc.
namespace {
std::atomic<bool> g_fail_rename{false};
}
extern "C" int rename(const char* from, const char* to) noexcept {
  if (g_fail_rename.load()) {
    errno = EBUSY;
    return -1;
  }
  using Fn = int (*)(const char*, const char*);
  // RTLD_NEXT searches the objects after this one, which leads to libc's rename; a plain call by
  // name would come back into this function without end. The lookup happens once, on the first
  // call that passes through.
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace kestrova::state {
namespace {

using testing::golden;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

class PersistedFileTest : public testing::StateDirTest {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test body at once, so the flag may still be set here. Clearing it
    // keeps later tests' saves from failing.
    g_fail_rename = false;
    StateDirTest::TearDown();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a comparison with
    // 0700 also fails if one of those is set.
    return st.st_mode & 07777;
  }
  // Must stay equal to the record in signed_in.json, since the tests compare the saved bytes with
  // that file.
  const Persisted signed_in_{"https://conductor.test:8443", std::nullopt, "ada@example.test"};
};

TEST_F(PersistedFileTest, FirstSaveCreatesPrivateFolderAndFile) {
  ASSERT_TRUE(Persisted{}.save(env_));
  EXPECT_EQ(read_text(file()), golden("default.json"));
  EXPECT_FALSE(fs::exists(tmp_file()));
  EXPECT_EQ(mode_of(dir_), 0700u);
  // SetUp makes only the root, so the parent folder is also the work of this save and must be just
  // as private.
  EXPECT_EQ(mode_of(dir_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);

  auto loaded = Persisted::load(env_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Persisted{});
}

TEST_F(PersistedFileTest, SaveReplacesFileAndNarrowsLeftoverTemporaryFile) {
  write_text(file(), golden("default.json"));
  write_text(tmp_file(), "half-written");
  // The umask decides the mode write_text leaves, so it is set explicitly. A final mode of 0600
  // then shows that the leftover's 0644 was not carried over by the rename.
  ASSERT_EQ(::chmod(tmp_file().c_str(), 0644), 0);

  ASSERT_TRUE(signed_in_.save(env_));
  EXPECT_EQ(read_text(file()), golden("signed_in.json"));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(tmp_file()));
}

TEST_F(PersistedFileTest, FailedRenameLeavesTemporaryAndOldFile) {
  ASSERT_TRUE(Persisted{}.save(env_));

  g_fail_rename = true;
  auto failed = signed_in_.save(env_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "rename " + tmp_file().string());
  // The old record is still whole and the temporary file already holds the complete new one, so a
  // failure at the last step loses neither.
  EXPECT_EQ(read_text(file()), golden("default.json"));
  EXPECT_EQ(read_text(tmp_file()), golden("signed_in.json"));

  // The next save overwrites the leftover and goes through.
  g_fail_rename = false;
  const Persisted other{std::nullopt, "legacy-SECRET", "ada@example.test"};
  ASSERT_TRUE(other.save(env_));
  EXPECT_EQ(read_text(file()), golden("legacy_token.json"));
  EXPECT_FALSE(fs::exists(tmp_file()));
}

// Replaces the first occurrence of each placeholder and leaves text without one unchanged, so
// "mkdir {dir}" becomes "mkdir " plus the folder's path.
std::string expand(std::string text, const fs::path& dir, const fs::path& tmp) {
  for (auto [key, value] : {std::pair{std::string("{dir}"), dir.string()}, {"{tmp}", tmp.string()}}) {
    if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
  }
  return text;
}

TEST_F(PersistedFileTest, EachSaveStepNamesWhatFailed) {
  enum class Arrange { Nothing, NoFolder, FileAsParent, FolderAsTemporary };
  struct Row {
    const char* name;
    Arrange arrange;
    Persisted record;
    std::string message;  // {dir} and {tmp} stand for the folder and the temporary file
  };
  const Row rows[] = {
      {"folder unknown", Arrange::NoFolder, Persisted{}, "resolve app_config_dir"},
      {"a file where the folder's parent should be", Arrange::FileAsParent, Persisted{}, "mkdir {dir}"},
      {"text that is not UTF-8", Arrange::Nothing, Persisted{std::nullopt, std::nullopt, "\xff"},
       "serialise state"},
      {"a folder where the temporary file goes", Arrange::FolderAsTemporary, Persisted{}, "write {tmp}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows run in one fixture object, so each needs a new root. TearDown comes first because
    // SetUp overwrites root_, and the earlier folder could then no longer be found; the last row's
    // root is removed by the framework's own TearDown.
    TearDown();
    SetUp();
    switch (row.arrange) {
      case Arrange::Nothing: break;
      case Arrange::NoFolder: make_unresolvable(); break;
      case Arrange::FileAsParent: write_text(dir_.parent_path(), "x"); break;
      // This creates the state folder as well, so the mkdir step succeeds and writing is the first
      // step to fail.
      case Arrange::FolderAsTemporary: fs::create_directories(tmp_file()); break;
    }
    auto r = row.record.save(env_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), expand(row.message, dir_, tmp_file()));
    EXPECT_FALSE(fs::is_regular_file(file()));
  }
}

TEST_F(PersistedFileTest, LoadNamesWhatFailed) {
  make_unresolvable();
  EXPECT_EQ(Persisted::load(env_).error().message(), "resolve app_config_dir");
  // message() gives the outermost step, while root_cause() gives the innermost error, here the one
  // set by make_unresolvable.
  EXPECT_EQ(Persisted::load(env_).error().root_cause(), "no home folder");
  TearDown();
  SetUp();

  // A folder named state.json exists but cannot be read as a file.
  fs::create_directories(file());
  EXPECT_EQ(Persisted::load(env_).error().message(), "read " + file().string());

  // The path is still an empty folder, which must go before a regular file can be written under
  // the same name.
  fs::remove(file());
  write_text(file(), "{");
  EXPECT_EQ(Persisted::load(env_).error().message(), "parse " + file().string());
}

// Saves the variables a test changes and puts them back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The value is copied because later setenv calls may invalidate the pointer from getenv. The
      // name is kept as a pointer, so callers must pass strings that outlive the guard, such as
      // literals.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) v ? ::setenv(n, v->c_str(), 1) : ::unsetenv(n);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(AppConfigDir, FollowsXdgThenHome) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;  // nullopt: "cannot resolve"
  };
  const Row rows[] = {
      {"XDG_CONFIG_HOME first", "/x/cfg", "/home/u", "/x/cfg/com.kestrova.viewer"},
      {"HOME when XDG_CONFIG_HOME unset", std::nullopt, "/home/u", "/home/u/.config/com.kestrova.viewer"},
      {"empty XDG_CONFIG_HOME ignored", "", "/home/u", "/home/u/.config/com.kestrova.viewer"},
      {"relative XDG_CONFIG_HOME ignored", "cfg", "/home/u", "/home/u/.config/com.kestrova.viewer"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", std::nullopt, "", std::nullopt},
  };
  // Declared before the loop so that the variables are restored even when an ASSERT ends the test
  // early.
  EnvGuard guard{"XDG_CONFIG_HOME", "HOME"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.xdg ? ::setenv("XDG_CONFIG_HOME", row.xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    row.home ? ::setenv("HOME", row.home->c_str(), 1) : ::unsetenv("HOME");
    auto got = app_config_dir();
    if (row.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->string(), *row.want);
    } else {
      EXPECT_FALSE(got);
      // Through the state file this reads as the shell's own failure.
      EXPECT_EQ(state_path(StateEnv{.config_dir = app_config_dir, .secrets = nullptr}).error().message(),
                "resolve app_config_dir");
    }
  }
}

}  // namespace
}  // namespace kestrova::state
