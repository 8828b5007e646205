/*
 * Starts xclip as a child process on pipes and keeps the default main context turning on the
 * calling thread while a helper thread does the blocking pipe work. A read run collects output to
 * end of file and then reaps the child. An offer feeds the input and waits for two signs of
 * ownership; its child lives on after the call, so the returned process id has to go to end_xclip.
 */
#include "kestrova/platform/testing/xclip.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kestrova::platform::testing {

namespace {

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// xclip with its standard input on a pipe, standard output on a pipe (or /dev/null) and
// standard error to `err_path` (or /dev/null).
Spawned spawn_xclip(std::vector<std::string> argv_s, bool capture, const char* err_path) {
  argv_s.insert(argv_s.begin(), {"xclip", "-selection", "clipboard"});
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child: with a copy of in[1], xclip would hold
  // its own standard input open and wait for an end of file that cannot come. The dup2 copies on 0
  // and 1 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (capture) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path ? err_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Spawned s;
  const int rc = posix_spawnp(&s.pid, "xclip", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copies. With out[1] still open here, reading out[0] would not reach end
  // of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return {};
  }
  s.stdin_fd = in[1];
  s.stdout_fd = out[0];
  return s;
}

void write_all(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool pump_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so `ready` and the deadline are checked even when no event
    // arrives; the sleep keeps an idle loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

XclipRun run_xclip(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Spawned s = spawn_xclip(args, true, nullptr);
  if (s.pid < 0) return {};
  close(s.stdin_fd);
  XclipRun run;
  std::atomic<bool> done{false};
  std::thread io([&] {
    char buf[65536];
    for (ssize_t n; (n = read(s.stdout_fd, buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    if (waitpid(s.pid, &status, 0) == s.pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    done = true;
  });
  // Killing xclip closes its end of the pipe, which ends the read loop and lets the join return; a
  // killed child fails WIFEXITED, so status stays -1.
  if (!pump_until([&] { return done.load(); }, limit)) kill(s.pid, SIGKILL);
  io.join();
  close(s.stdout_fd);
  return run;
}

namespace {

// The window owning the clipboard, as the X server says (not as this process last heard).
Window clipboard_owner() {
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  return XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
}

}  // namespace

int offer_with_xclip(const std::vector<std::string>& args, const std::string& input,
                     std::chrono::milliseconds limit) {
  // Noted before the start, so that an earlier xclip still holding the clipboard is not taken for
  // the new one.
  const Window before = clipboard_owner();
  char err_path[] = "/tmp/kr-xclip-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) return -1;
  close(err_fd);
  auto argv = args;
  // Without this xclip forks into the background; with it the spawned process itself serves the
  // selection and can be killed by its id.
  argv.insert(argv.begin(), "-verbose");
  argv.push_back("-i");
  Spawned s = spawn_xclip(argv, false, err_path);
  if (s.pid < 0) return -1;
  close(s.stdout_fd);
  // Input larger than the pipe's buffer blocks until xclip reads it, so it is written off the main
  // thread. The close marks the end of input.
  std::thread feed([&] {
    write_all(s.stdin_fd, input);
    close(s.stdin_fd);
  });
  const bool owns = pump_until(
      [&] {
        std::ifstream f(err_path);
        const std::string said((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // xclip says so just before its request reaches the server.
        return said.find("Waiting for selection requests") != std::string::npos && clipboard_owner() != before;
      },
      limit);
  feed.join();
  std::remove(err_path);
  if (!owns) {
    end_xclip(s.pid);
    return -1;
  }
  return s.pid;
}

void end_xclip(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace kestrova::platform::testing
