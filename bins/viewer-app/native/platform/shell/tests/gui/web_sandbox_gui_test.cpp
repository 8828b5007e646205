// The web process's sandbox: confined where bubblewrap can make its namespaces, and a
// reason for the log wherever it cannot start.

#include "kestrova/shell/shell.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"
#include "kestrova/shell/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;
using testing::ShellPeer;

// Reads to the end of the stream without asking for a size, as files under /proc report none. A
// file that cannot be opened, such as that of a process that has just ended, gives an empty
// string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

pid_t parent_of(pid_t pid) {
  // The fields after the command name, which may hold spaces and parentheses.
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  // Searching from the end finds the parenthesis that closes the name even if the name holds one:
  // in "42 (a) b) S 7" the state is S and the parent 7. A stat that is empty or cannot be parsed
  // gives 0.
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// Processes under `ancestor` whose name (as the system cuts it, 15 characters) is `name`.
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    // Entries of /proc that are not process ids are skipped first, since stoi would throw on them.
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    // The system ends comm with a newline, so the compared name needs one too.
    if (read_text(entry.path() / "comm") != name + "\n") continue;
    // Climbs from the parent, so a process is not its own descendant. The walk ends at process 1,
    // or at 0 when a process on the way has gone.
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p)) {
      if (p == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The link's text names the namespace by kind and number, so two processes in the same one read
// the same text.
std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns" / kind, ec).string();
}

TEST(WebSandboxGuiTest, TheWebProcessRunsConfinedWhereTheSystemAllows) {
  // A system without the needed programs or namespaces skips the test, with the reason shown, and
  // does not fail it.
  if (auto why = web_sandbox_unavailable()) GTEST_SKIP() << "the sandbox cannot start here: " << *why;
  ShellConfig config;
  config.window.title = "Sandbox test";
  config.assets = testing::test_page_assets();
  auto shell = Shell::create(std::move(config));
  ASSERT_TRUE(shell) << shell.error().chain();
  ASSERT_TRUE(ShellPeer::start(**shell));
  auto page = ShellPeer::wait_for_page(**shell);
  ASSERT_TRUE(page) << page.error().chain();
  // From inside, the page still reads its own assets.
  auto answered = ShellPeer::evaluate(**shell, "return (await fetch('/index.html')).ok;");
  ASSERT_TRUE(answered) << answered.error().chain();
  EXPECT_EQ(*answered, true);

  // The name is WebKitWebProcess cut to 15 characters; the full name would match nothing.
  const std::vector<pid_t> web = descendants_named(::getpid(), "WebKitWebProces");
  ASSERT_FALSE(web.empty()) << "no web process under this one";
  for (pid_t pid : web) {
    for (const char* kind : {"mnt", "net", "pid"}) {
      EXPECT_NE(namespace_of(pid, kind), namespace_of(::getpid(), kind)) << "web process " << pid << ", " << kind;
    }
  }
}

// Each way the sandbox cannot start, as the log tells it, with stand-ins for the two
// programs on PATH.
TEST(WebSandboxTest, SaysWhyItCannotStart) {
  struct Row {
    const char* name;
    const char* bwrap;  // the stand-in's script, or nullptr for none
    bool proxy;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"no bubblewrap", nullptr, true, "bwrap is not installed"},
      {"no D-Bus proxy", "exit 0", false, "xdg-dbus-proxy is not installed"},
      {"no user namespaces",
       "echo 'bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
       "non-privileged user namespaces.' >&2; exit 1",
       true,
       "bwrap cannot make its namespaces: bwrap: No permissions to creating new namespace, likely because the "
       "kernel does not allow non-privileged user namespaces."},
      {"refused without a word", "exit 1", true, "bwrap cannot make its namespaces: exit status 1"},
      {"never finishes", "exec /bin/sleep 30", true, "bwrap did not finish within 300 ms"},
      {"runs", "exit 0", true, std::nullopt},
  };
  // Copied into a string because setenv may invalidate the pointer that getenv gave.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = fs::temp_directory_path() / ("kr-sandbox-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of its statement, so the script is fully
    // written before it is made executable and run.
    auto stand_in = [&](const char* program, const std::string& body) {
      std::ofstream(dir / program) << "#!/bin/sh\n" << body << "\n";
      fs::permissions(dir / program, fs::perms::owner_all);
    };
    if (row.bwrap) stand_in("bwrap", row.bwrap);
    if (row.proxy) stand_in("xdg-dbus-proxy", "exit 0");
    ::setenv("PATH", dir.c_str(), 1);
    // The short limit ends the row that sleeps for 30 seconds, and its 300 appears in that row's
    // expected text, so both change together.
    const auto why = web_sandbox_unavailable(std::chrono::milliseconds(300));
    ::setenv("PATH", path.c_str(), 1);
    // PATH is already restored here, and a mismatch does not end the test, so the folder is still
    // removed and the next row runs.
    EXPECT_EQ(why, row.expected);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace kestrova::shell
