#include "kestrova/keyboard_capture/keyboard_capture.hpp"

#include "kestrova/keyboard_capture/x11_key_table.hpp"
#include "kestrova/log/log.hpp"

#include <fmt/format.h>

#include <bitset>
#include <cstdlib>

namespace kestrova::keyboard_capture {

namespace {

using proto::Key;

// The eight modifier keys, each held or not; both keys of a pair set one modifier.
constexpr Key kModifierKeys[] = {Key::ShiftLeft, Key::ShiftRight, Key::ControlLeft, Key::ControlRight,
                                 Key::AltLeft,   Key::AltRight,   Key::MetaLeft,    Key::MetaRight};

int modifier_index(Key key) {
  for (int i = 0; i < 8; ++i) {
    if (kModifierKeys[i] == key) return i;
  }
  return -1;
}

constexpr std::string_view kLogTarget = "viewer_app_lib";

void log_keys_left_out(const X11KeyGrab& grab) {
  if (!grab.held_elsewhere().empty()) {
    std::string keys;
    for (std::uint8_t code : grab.held_elsewhere()) {
      if (!keys.empty()) keys += ' ';
      const auto key = key_for_x11_keycode(code);
      keys += key ? std::string(proto::wire_name(*key)) : std::to_string(code);
    }
    log::info(kLogTarget, "keyboard capture: shortcuts another program grabbed stay with it", {{"keys", keys}});
  }
  if (!grab.failed_keys().empty())
    log::warn(kLogTarget, "keyboard capture: some keys could not be grabbed", {{"error", grab.failed_keys()}});
}

}  // namespace

struct KeyboardCapture::Context {
  std::string session_id;
  std::mutex mods_mutex;
  std::bitset<8> held;  // modifier keys pressed since capture started
};

KeyboardCapture::KeyboardCapture(InputSink sink, ChangeListener on_change, Options options)
    : sink_(std::move(sink)), on_change_(std::move(on_change)), options_(std::move(options)) {}

KeyboardCapture::~KeyboardCapture() {
  std::unique_ptr<X11KeyGrab> grab;
  {
    std::lock_guard lock(grab_mutex_);
    grab = std::move(grab_);
  }
}

Result<void> KeyboardCapture::set_keyboard_capture(std::string_view session_id, bool enabled) {
  if (!enabled) {
    disable();
    return {};
  }
  return install(std::string(session_id));
}

Result<void> KeyboardCapture::install(std::string session_id) {
  const char* x_display = std::getenv("DISPLAY");
  if (!options_.window_on_x11 || (options_.display_name.empty() && (!x_display || !*x_display))) {
    return Error(std::string(kUnavailableText));
  }
  auto ctx = std::make_shared<Context>();
  ctx->session_id = std::move(session_id);
  {
    std::lock_guard lock(ctx_mutex_);
    ctx_ = ctx;  // a previous capture's context goes without an event of its own
  }
  auto clear = [&] {
    std::lock_guard lock(ctx_mutex_);
    if (ctx_ == ctx) ctx_.reset();
  };
  {
    std::lock_guard lock(grab_mutex_);
    // A grab that ended or is ending by itself is replaced; its thread is joined here.
    if (!grab_ || grab_->finished() || grab_ending_) {
      grab_.reset();
      grab_ending_ = false;
      auto started = X11KeyGrab::start(
          options_.display_name, x11_table_keycodes(),
          {.key = [this](std::uint8_t code, bool pressed) { return on_key(code, pressed); },
           .lost = [this] { on_grab_lost(); }});
      if (!started) {
        clear();
        const Error& e = started.error();
        // The page gets a fixed text; the server's own reason goes to the log.
        log::warn(kLogTarget, "keyboard capture: grab failed", {{"error", e}});
        if (e.is(GrabError::Refused)) return Error(std::string(kPermissionText));
        if (e.is(GrabError::NoDisplay)) return Error(std::string(kTapFailedText));
        if (e.is(GrabError::Spawn)) return Error(fmt::format("spawn capture tap thread: {}", e.message()));
        return Error(fmt::format("capture tap didn't start: {}", e.message()));
      }
      grab_ = std::move(*started);
      log_keys_left_out(*grab_);
    }
  }
  active_ = true;
  if (on_change_) on_change_(true);
  return {};
}

void KeyboardCapture::disable() {
  const bool was_active = active_.exchange(false);
  std::unique_ptr<X11KeyGrab> grab;
  {
    std::lock_guard lock(grab_mutex_);
    grab = std::move(grab_);
  }
  grab.reset();  // stops the grab and joins its thread
  std::shared_ptr<Context> ctx;
  {
    std::lock_guard lock(ctx_mutex_);
    ctx = std::move(ctx_);
  }
  if (was_active && ctx && on_change_) on_change_(false);
}

void KeyboardCapture::disable_for_session(std::string_view session_id) {
  bool ours = false;
  {
    std::lock_guard lock(ctx_mutex_);
    ours = ctx_ && ctx_->session_id == session_id;
  }
  if (ours) disable();
}

const X11KeyGrab* KeyboardCapture::grab_for_testing() const {
  std::lock_guard lock(grab_mutex_);
  return grab_.get();
}

bool KeyboardCapture::on_key(std::uint8_t keycode, bool pressed) {
  const auto key = key_for_x11_keycode(keycode);
  // Not grabbed, so it came while a grabbed key was down and the keyboard was ours whole.
  if (!key) return true;
  std::shared_ptr<Context> ctx;
  {
    std::lock_guard lock(ctx_mutex_);
    ctx = ctx_;
  }
  if (!ctx) return true;
  proto::KeyModifiers mods;
  {
    std::lock_guard lock(ctx->mods_mutex);
    if (const int i = modifier_index(*key); i >= 0) ctx->held[i] = pressed;
    mods.shift = ctx->held[0] || ctx->held[1];
    mods.ctrl = ctx->held[2] || ctx->held[3];
    mods.alt = ctx->held[4] || ctx->held[5];
    mods.meta = ctx->held[6] || ctx->held[7];
  }
  if (sink_(ctx->session_id, proto::InputEvent::Key{*key, pressed, mods, false})) return true;
  // The session is gone or not ready: capture ends, and this key is swallowed. When
  // another capture has replaced this one meanwhile, the grab serves that one.
  return !end_by_itself(ctx);
}

void KeyboardCapture::on_grab_lost() {
  std::shared_ptr<Context> ctx;
  {
    // Whichever capture is current has lost its keyboard.
    std::lock_guard lock(ctx_mutex_);
    ctx = std::move(ctx_);
    grab_ending_ = true;
  }
  if (active_.exchange(false) && ctx && on_change_) on_change_(false);
}

bool KeyboardCapture::end_by_itself(const std::shared_ptr<Context>& ctx) {
  {
    std::lock_guard lock(ctx_mutex_);
    if (ctx_ != ctx) return false;  // replaced meanwhile
    ctx_.reset();
    // Inside the same section, so an install that comes after sees it and starts a grab.
    grab_ending_ = true;
  }
  if (active_.exchange(false) && ctx && on_change_) on_change_(false);
  return true;
}

}  // namespace kestrova::keyboard_capture
