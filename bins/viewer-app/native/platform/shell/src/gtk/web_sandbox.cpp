/*
 * Tests whether bwrap can really build its namespaces here by running `true` inside them, and
 * answers nullopt when it can or a readable reason when it cannot. Both programs are first looked
 * up on the path, though xdg-dbus-proxy is not run. Then the child's stderr is read to its end and
 * the child is reaped, both against one deadline, so time spent reading is taken from the time
 * left for the exit.
 */
#include "kestrova/shell/web_sandbox.hpp"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrova::shell {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll() takes a negative timeout as "wait for ever".
  return left > 0 ? static_cast<int>(left) : 0;
}

// What the program wrote to `fd` until it closed it, or until the deadline (false).
bool read_until_closed(int fd, std::string& out, Clock::time_point deadline) {
  char buffer[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds_left(deadline)) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
    // Past 4096 bytes the text is thrown away but reading goes on, so a talkative child cannot
    // block on a full pipe.
    if (out.size() < 4096) out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child's exit status once it has exited by the deadline; killed and reaped otherwise.
std::optional<int> reap(GPid pid, Clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Checked only after waitpid(), so a child that has already exited still gives its status when
    // the deadline has passed.
    if (milliseconds_left(deadline) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    ::poll(nullptr, 0, 5);
  }
  return status;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable(std::chrono::milliseconds bound) {
  for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
    gchar* found = g_find_program_in_path(program);
    if (!found) return fmt::format("{} is not installed", program);
    g_free(found);
  }
  const gchar* argv[] = {"bwrap",         "--ro-bind",     "/",           "/",
                         "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                         "--die-with-parent", "true",      nullptr};
  GPid pid = 0;
  gint err_fd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                nullptr, nullptr, &pid, nullptr, nullptr, &err_fd, &error)) {
    std::string why = fmt::format("bwrap did not start: {}", error ? error->message : "spawn failed");
    if (error) g_error_free(error);
    return why;
  }
  const auto deadline = Clock::now() + bound;
  std::string err_text;
  const bool closed = read_until_closed(err_fd, err_text, deadline);
  ::close(err_fd);
  // If stderr stayed open, the deadline becomes now: a child still running is killed on the first
  // pass.
  const std::optional<int> status = closed ? reap(pid, deadline) : reap(pid, Clock::now());
  g_spawn_close_pid(pid);
  if (!status) return fmt::format("bwrap did not finish within {} ms", bound.count());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::nullopt;
  while (!err_text.empty() && g_ascii_isspace(err_text.back())) err_text.pop_back();
  // With nothing on stderr, exit code 1 reads "exit status 1", and death by a signal reads
  // "killed".
  if (err_text.empty()) err_text = WIFEXITED(*status) ? fmt::format("exit status {}", WEXITSTATUS(*status)) : "killed";
  return fmt::format("bwrap cannot make its namespaces: {}", err_text);
}

}  // namespace kestrova::shell
