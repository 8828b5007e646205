#include "kestrova/keyboard_capture/x11_key_grab.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB header names a member `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace kestrova::keyboard_capture {

namespace {

constexpr char kThreadName[] = "kr-viewer-kbd-c";  // "kr-viewer-kbd-capture", cut to the system's 15
// The thread reports within this time or the start counts as failed.
constexpr auto kStartBound = std::chrono::seconds(10);

// Shift, Lock, Control and Mod1 to Mod5, each set or not.
constexpr std::uint16_t kModifierCombinations = 256;

struct StartReport {
  bool ok = false;
  GrabError error = GrabError::NoReport;
  std::string detail;
  std::uint32_t resource = 0;
  std::vector<std::uint8_t> held_elsewhere;
};

// The X error of a request, 0 when it succeeded.
std::uint8_t request_error(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  const std::uint8_t code = e ? e->error_code : 0;
  std::free(e);
  return code;
}

// The keyboard freezes at the grabbed key's press until this client lets it go on.
xcb_void_cookie_t grab_key(xcb_connection_t* c, xcb_window_t root, std::uint16_t modifiers, std::uint8_t keycode) {
  return xcb_grab_key_checked(c, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
}

// A held key's automatic repeat comes as presses alone, not as a release and a press
// that could not be told from real ones before the next event.
bool repeat_as_presses(xcb_connection_t* c) {
  xcb_xkb_use_extension_reply_t* used =
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  const bool supported = used && used->supported;
  std::free(used);
  if (!supported) return false;
  const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
  const bool set = flags && (flags->value & flag);
  std::free(flags);
  return set;
}

struct KeyGrabs {
  int grabbed = 0;                            // keys held with at least one combination
  std::vector<std::uint8_t> held_elsewhere;   // keys with combinations another client holds
  std::string failure;                        // the first other error
};

// Every combination at once where no other client holds one of them; otherwise one
// combination at a time, so that the other client keeps what it grabbed (a shortcut).
KeyGrabs grab_keys(xcb_connection_t* c, xcb_window_t root, const std::vector<std::uint8_t>& keycodes) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  KeyGrabs out;
  std::vector<std::pair<std::uint8_t, xcb_void_cookie_t>> sent;
  for (std::uint8_t code : keycodes) {
    if (code < setup->min_keycode || code > setup->max_keycode) continue;
    sent.emplace_back(code, grab_key(c, root, XCB_MOD_MASK_ANY, code));
  }
  for (auto [code, cookie] : sent) {
    const std::uint8_t error = request_error(c, cookie);
    if (error == 0) {
      ++out.grabbed;
      continue;
    }
    if (error != XCB_ACCESS) {
      if (out.failure.empty()) out.failure = fmt::format("key code {}: X error {}", code, error);
      continue;
    }
    std::vector<xcb_void_cookie_t> each;
    for (std::uint16_t mods = 0; mods < kModifierCombinations; ++mods) each.push_back(grab_key(c, root, mods, code));
    int held = 0;
    for (auto cookie_one : each) held += request_error(c, cookie_one) == 0 ? 1 : 0;
    if (held > 0) ++out.grabbed;
    out.held_elsewhere.push_back(code);
  }
  return out;
}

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
  State(std::string display_name, std::vector<std::uint8_t> keycodes, Handlers handlers)
      : display_name_(std::move(display_name)),
        keycodes_(std::move(keycodes)),
        handlers_(std::move(handlers)),
        stop_fd_(::eventfd(0, EFD_CLOEXEC)) {}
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
  std::vector<std::uint8_t> held_elsewhere;
  std::string failure;

 private:
  Outcome handle(xcb_generic_event_t* event);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  // Keys pressed while the keyboard is this client's, and not yet released.
  std::bitset<256> down_;

  std::string display_name_;
  std::vector<std::uint8_t> keycodes_;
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
    report.set_value({.ok = false, .error = GrabError::NoDisplay, .detail = display_name_, .resource = 0, .held_elsewhere = {}});
    finished = true;
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  auto refuse = [&](std::string why) {
    xcb_disconnect(c);
    report.set_value({.ok = false, .error = GrabError::Refused, .detail = std::move(why), .resource = 0, .held_elsewhere = {}});
    finished = true;
  };
  // A resource that names this connection; the probe's answer shows it exists.
  const std::uint32_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, root, 1, 1);
  // Keys grabbed while another client holds the whole keyboard would never come: that
  // is refused, as a grab of the whole keyboard would be.
  xcb_grab_keyboard_reply_t* probe = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  if (!probe || probe->status != XCB_GRAB_STATUS_SUCCESS) {
    std::string why(probe ? grab_status_text(probe->status) : "no answer from the server");
    std::free(probe);
    refuse(std::move(why));
    return;
  }
  std::free(probe);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  if (!repeat_as_presses(c)) {
    refuse("the X server cannot report key repeats as presses (no XKB)");
    return;
  }
  KeyGrabs keys = grab_keys(c, root, keycodes_);
  if (keys.grabbed == 0) {
    refuse(keys.failure.empty() ? "another client grabs every key" : keys.failure);
    return;
  }
  connection_ = c;
  root_ = root;
  report.set_value({.ok = true,
                    .error = GrabError::NoReport,
                    .detail = std::move(keys.failure),
                    .resource = pixmap,
                    .held_elsewhere = std::move(keys.held_elsewhere)});

  Outcome outcome = Outcome::Continue;
  while (outcome == Outcome::Continue) {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) outcome = Outcome::Lost;
    if (fds[1].revents) outcome = Outcome::Stopped;
    while (outcome == Outcome::Continue) {
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) break;
      outcome = handle(event);
    }
    if (outcome == Outcome::Continue && xcb_connection_has_error(c)) outcome = Outcome::Lost;
  }
  if (!xcb_connection_has_error(c)) {
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_ungrab_key(c, XCB_GRAB_ANY, root, XCB_MOD_MASK_ANY);
    xcb_flush(c);
  }
  xcb_disconnect(c);
  if (outcome == Outcome::Lost && handlers_.lost) handlers_.lost();
  finished = true;
}

// A grabbed key's press freezes the keyboard and hands it whole to this client until
// that key is up. It stays this client's until every key is up, so that no release (of
// a modifier pressed first, say) reaches the focused window after its press came here;
// and it stays frozen while each event is decided, so that no key slips past a change.
X11KeyGrab::Outcome X11KeyGrab::State::handle(xcb_generic_event_t* event) {
  std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
  const std::uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return Outcome::Continue;
  const std::uint8_t keycode = reinterpret_cast<xcb_key_press_event_t*>(event)->detail;
  const bool pressed = type == XCB_KEY_PRESS;
  if (pressed && down_.none()) {
    const auto grab =
        xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    xcb_discard_reply(connection_, grab.sequence);
  }
  down_.set(keycode, pressed);
  if (down_.none()) xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  else xcb_allow_events(connection_, XCB_ALLOW_SYNC_KEYBOARD, XCB_CURRENT_TIME);
  xcb_flush(connection_);
  return handlers_.key(keycode, pressed) ? Outcome::Continue : Outcome::Ended;
}

X11KeyGrab::X11KeyGrab(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrab::~X11KeyGrab() {
  state_->request_stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool X11KeyGrab::finished() const { return state_->finished; }

const std::vector<std::uint8_t>& X11KeyGrab::held_elsewhere() const { return state_->held_elsewhere; }

const std::string& X11KeyGrab::failed_keys() const { return state_->failure; }

std::uint32_t X11KeyGrab::connection_resource_for_testing() const { return state_->resource; }

Result<std::unique_ptr<X11KeyGrab>> X11KeyGrab::start(std::string display_name, std::vector<std::uint8_t> keycodes,
                                                       Handlers handlers) {
  auto state = std::make_shared<State>(std::move(display_name), std::move(keycodes), std::move(handlers));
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
  state->held_elsewhere = std::move(r.held_elsewhere);
  state->failure = std::move(r.detail);
  return grab;
}

}  // namespace kestrova::keyboard_capture
