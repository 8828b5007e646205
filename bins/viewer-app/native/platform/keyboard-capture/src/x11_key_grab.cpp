#include "kestrova/keyboard_capture/x11_key_grab.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace kestrova::keyboard_capture {

namespace {

constexpr char kThreadName[] = "kr-viewer-kbd-c";  // "kr-viewer-kbd-capture", cut to the system's 15
// How long a release waits for the press of an automatic repeat; the server sends the
// two together, so this bounds only how late a real release arrives.
constexpr int kRepeatPairWaitMs = 5;
// The thread reports within this time or the start counts as failed.
constexpr auto kStartBound = std::chrono::seconds(10);

struct StartReport {
  bool ok = false;
  GrabError error = GrabError::NoReport;
  std::string detail;
  std::uint32_t resource = 0;
};

std::string_view grab_status_text(std::uint8_t status) {
  switch (status) {
    case XCB_GRAB_STATUS_ALREADY_GRABBED: return "another client holds the keyboard";
    case XCB_GRAB_STATUS_INVALID_TIME: return "invalid time";
    case XCB_GRAB_STATUS_NOT_VIEWABLE: return "window not viewable";
    case XCB_GRAB_STATUS_FROZEN: return "keyboard frozen by another grab";
    default: return "refused";
  }
}

}  // namespace

std::string_view display(GrabError e) {
  switch (e) {
    case GrabError::NoDisplay: return "the X server cannot be reached";
    case GrabError::Refused: return "the keyboard grab was refused";
    case GrabError::NoReport: return "the grab thread did not report";
    case GrabError::Spawn: return "the grab thread could not start";
  }
  return "keyboard grab failed";
}

class X11KeyGrab::State {
 public:
  State(std::string display_name, Handlers handlers)
      : display_name_(std::move(display_name)), handlers_(std::move(handlers)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~State() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  void run(std::promise<StartReport> report);
  void request_stop() {
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  }

  std::thread thread;
  std::atomic<bool> finished{false};
  std::uint32_t resource = 0;

 private:
  Outcome handle(xcb_generic_event_t* event);
  Outcome deliver_held_release();

  // A release waiting to see whether it is half of an automatic repeat.
  std::optional<xcb_key_release_event_t> held_release_;

  std::string display_name_;
  Handlers handlers_;
  int stop_fd_;
};

void X11KeyGrab::State::run(std::promise<StartReport> report) {
  pthread_setname_np(pthread_self(), kThreadName);
  // The server may drop this connection at any moment (a killed client, the display
  // gone): a write must then fail here, not raise SIGPIPE for the whole process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  xcb_connection_t* c = xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    report.set_value({.ok = false, .error = GrabError::NoDisplay, .detail = display_name_, .resource = 0});
    finished = true;
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  // A resource that names this connection, and focus events on the root, which tell
  // when the server ends the grab.
  const std::uint32_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, root, 1, 1);
  const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_grab_keyboard_reply_t* grabbed = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  if (!grabbed || grabbed->status != XCB_GRAB_STATUS_SUCCESS) {
    const std::string why(grabbed ? grab_status_text(grabbed->status) : "no answer from the server");
    std::free(grabbed);
    xcb_disconnect(c);
    report.set_value({.ok = false, .error = GrabError::Refused, .detail = why, .resource = 0});
    finished = true;
    return;
  }
  std::free(grabbed);
  report.set_value({.ok = true, .error = GrabError::NoReport, .detail = {}, .resource = pixmap});

  Outcome outcome = Outcome::Continue;
  while (outcome == Outcome::Continue) {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, held_release_ ? kRepeatPairWaitMs : -1);
    if (ready < 0 && errno != EINTR) outcome = Outcome::Lost;
    if (fds[1].revents) outcome = Outcome::Stopped;
    // No press came with the held release: it was a real one.
    if (ready == 0 && held_release_) outcome = deliver_held_release();
    while (outcome == Outcome::Continue) {
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) break;
      outcome = handle(event);
    }
    if (outcome == Outcome::Continue && xcb_connection_has_error(c)) outcome = Outcome::Lost;
  }
  if (!xcb_connection_has_error(c)) {
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  xcb_disconnect(c);
  if (outcome == Outcome::Lost && handlers_.lost) handlers_.lost();
  finished = true;
}

X11KeyGrab::Outcome X11KeyGrab::State::deliver_held_release() {
  const std::uint8_t keycode = held_release_->detail;
  held_release_.reset();
  return handlers_.key(keycode, false) ? Outcome::Continue : Outcome::Ended;
}

X11KeyGrab::Outcome X11KeyGrab::State::handle(xcb_generic_event_t* event) {
  std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
  const std::uint8_t type = event->response_type & 0x7f;
  if (type == XCB_KEY_PRESS && held_release_) {
    // The server's automatic repeat is a release and a press of the same key at the
    // same moment: that pair is one more press.
    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (press->detail == held_release_->detail && press->time == held_release_->time) {
      held_release_.reset();
      return handlers_.key(press->detail, true) ? Outcome::Continue : Outcome::Ended;
    }
  }
  if ((type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) && held_release_) {
    if (deliver_held_release() != Outcome::Continue) return Outcome::Ended;
  }
  switch (type) {
    case XCB_KEY_PRESS: {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      return handlers_.key(press->detail, true) ? Outcome::Continue : Outcome::Ended;
    }
    case XCB_KEY_RELEASE:
      // Held until the next event, or a few milliseconds, show whether a press pairs it.
      held_release_ = *reinterpret_cast<xcb_key_release_event_t*>(event);
      return Outcome::Continue;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
      return focus->mode == XCB_NOTIFY_MODE_UNGRAB ? Outcome::Lost : Outcome::Continue;
    }
    default:
      return Outcome::Continue;
  }
}

X11KeyGrab::X11KeyGrab(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrab::~X11KeyGrab() {
  state_->request_stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool X11KeyGrab::finished() const { return state_->finished; }

std::uint32_t X11KeyGrab::connection_resource_for_testing() const { return state_->resource; }

Result<std::unique_ptr<X11KeyGrab>> X11KeyGrab::start(std::string display_name, Handlers handlers) {
  auto state = std::make_shared<State>(std::move(display_name), std::move(handlers));
  std::promise<StartReport> promise;
  std::future<StartReport> report = promise.get_future();
  try {
    state->thread = std::thread([state, promise = std::move(promise)]() mutable { state->run(std::move(promise)); });
  } catch (const std::system_error& e) {
    return Error(e.what(), to_error_code(GrabError::Spawn));
  }
  std::unique_ptr<X11KeyGrab> grab(new X11KeyGrab(state));  // joins the thread on every way out
  if (report.wait_for(kStartBound) != std::future_status::ready)
    return Error("timed out", to_error_code(GrabError::NoReport));
  StartReport r;
  try {
    r = report.get();
  } catch (const std::future_error& e) {
    return Error(e.what(), to_error_code(GrabError::NoReport));
  }
  if (!r.ok) return Error(fmt::format("{}: {}", display(r.error), r.detail), to_error_code(r.error));
  state->resource = r.resource;
  return grab;
}

}  // namespace kestrova::keyboard_capture
