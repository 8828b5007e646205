// Keyboard capture against the test session's X server, with XTest as the typist at the
// keyboard: the key table, modifier twins, Caps Lock, repeats, the ends of capture
// (failed delivery, lost grab, disable) and the error texts.

#include "kestrova/keyboard_capture/keyboard_capture.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "kestrova/keyboard_capture/x11_key_table.hpp"
#include "xtest_typist.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::keyboard_capture {
namespace {

using proto::Key;
using std::chrono::seconds;

struct Sent {
  std::string session;
  proto::InputEvent::Key key;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.session << ":" << proto::wire_name(s.key.key) << (s.key.pressed ? " down" : " up")
            << (s.key.mods.shift ? " shift" : "") << (s.key.mods.ctrl ? " ctrl" : "") << (s.key.mods.alt ? " alt" : "")
            << (s.key.mods.meta ? " meta" : "") << (s.key.repeat ? " repeat" : "");
}

Sent sent(Key key, bool pressed, proto::KeyModifiers mods = {}, std::string session = "s1") {
  return {std::move(session), {key, pressed, mods, false}};
}

class KeyboardCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(typist_.ok()) << "no X display"; }

  std::unique_ptr<KeyboardCapture> make(KeyboardCapture::Options options = {}) {
    return std::make_unique<KeyboardCapture>(
        [this](std::string_view session, proto::InputEvent event) {
          std::lock_guard lock(mutex_);
          if (!deliver_) return false;
          sent_.push_back({std::string(session), std::get<proto::InputEvent::Key>(event)});
          cv_.notify_all();
          return true;
        },
        [this](bool on) {
          std::lock_guard lock(mutex_);
          changes_.push_back(on);
          cv_.notify_all();
        },
        std::move(options));
  }

  // Taps Escape as an end marker and gives everything sent before it.
  std::vector<Sent> sent_until_marker() {
    typist_.tap(Key::Escape);
    std::unique_lock lock(mutex_);
    const bool got = cv_.wait_for(lock, seconds(5), [&] {
      return sent_.size() >= 2 && sent_.back().key.key == Key::Escape && !sent_.back().key.pressed;
    });
    EXPECT_TRUE(got) << "the marker did not arrive";
    std::vector<Sent> out(sent_.begin(), sent_.end() - (got ? 2 : 0));
    sent_.clear();
    return out;
  }

  std::vector<bool> changes_after(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, seconds(5), [&] { return changes_.size() >= count; });
    return changes_;
  }

  void set_deliver(bool on) {
    std::lock_guard lock(mutex_);
    deliver_ = on;
  }

  testing::XTestTypist typist_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::vector<bool> changes_;
  bool deliver_ = true;
};

TEST_F(KeyboardCaptureTest, EveryKeyOfTheTableIsSentAndOthersAreNot) {
  auto capture = make();
  ASSERT_TRUE(capture->set_keyboard_capture("s1", true));
  std::vector<Sent> expected;
  proto::KeyModifiers none;
  for (int code = 0; code < 256; ++code) {
    const auto key = key_for_x11_keycode(static_cast<std::uint8_t>(code));
    if (!key || *key == Key::Escape) continue;
    typist_.press_keycode(static_cast<std::uint8_t>(code), true);
    typist_.press_keycode(static_cast<std::uint8_t>(code), false);
    const bool shift = *key == Key::ShiftLeft || *key == Key::ShiftRight;
    const bool ctrl = *key == Key::ControlLeft || *key == Key::ControlRight;
    const bool alt = *key == Key::AltLeft || *key == Key::AltRight;
    const bool meta = *key == Key::MetaLeft || *key == Key::MetaRight;
    expected.push_back(sent(*key, true, {shift, ctrl, alt, meta}));
    expected.push_back(sent(*key, false, none));
  }
  EXPECT_EQ(expected.size(), 82u * 2);  // the 83 keys less the marker
  // The keypad's 7, Print Screen and an unused code are swallowed unsent.
  for (std::uint8_t code : {std::uint8_t{79}, std::uint8_t{107}, std::uint8_t{250}}) {
    typist_.press_keycode(code, true);
    typist_.press_keycode(code, false);
  }
  EXPECT_EQ(sent_until_marker(), expected);
}

// Only the table's keys are grabbed: the keypad, Print Screen and a volume key reach the
// window that has the focus, and the table's keys reach it again once capture is off.
TEST_F(KeyboardCaptureTest, KeysOutsideTheTableReachTheFocusedWindow) {
  testing::FocusedWindow window;
  ASSERT_TRUE(window.ok());
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  typist_.tap(Key::KeyQ);
  std::vector<testing::FocusedWindow::KeyEvent> outside;
  for (std::uint8_t code : {std::uint8_t{79}, std::uint8_t{107}, std::uint8_t{123}}) {
    typist_.press_keycode(code, true);
    typist_.press_keycode(code, false);
    outside.insert(outside.end(), {{code, true}, {code, false}});
  }
  // Q was typed first: had it reached the window, it would lead these.
  EXPECT_EQ(window.keys(outside.size()), outside);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::KeyQ, true), sent(Key::KeyQ, false)}));
  capture->disable();
  typist_.tap(Key::KeyQ);
  const std::uint8_t q = x11_keycode_for_key(Key::KeyQ).value();
  outside.insert(outside.end(), {{q, true}, {q, false}});
  EXPECT_EQ(window.keys(outside.size()), outside);
}

// A key another program grabbed first (a drop-down terminal's F12, here with and without
// Caps Lock) stays with it in those combinations only: with Num Lock on, a combination
// reached without a key of the table, it is captured.
TEST_F(KeyboardCaptureTest, AShortcutAnotherProgramGrabbedStaysWithIt) {
  const std::uint8_t f12 = x11_keycode_for_key(Key::F12).value();
  const std::uint8_t num_lock = 77;  // outside the table: it reaches the focused window
  testing::FocusedWindow other;
  ASSERT_TRUE(other.ok());
  const unsigned caps_lock_mask = 1u << 1;
  for (unsigned locks : {0u, caps_lock_mask}) other.grab_key(f12, locks);
  test_support::LogCapture log("%l %v");
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info keyboard capture: shortcuts another program grabbed stay with it keys=F12"});
  typist_.tap(Key::F12);
  typist_.press_keycode(num_lock, true);
  typist_.press_keycode(num_lock, false);
  typist_.tap(Key::F12);
  typist_.press_keycode(num_lock, true);
  typist_.press_keycode(num_lock, false);
  EXPECT_EQ(other.keys(6), (std::vector<testing::FocusedWindow::KeyEvent>{{f12, true},
                                                                          {f12, false},
                                                                          {num_lock, true},
                                                                          {num_lock, false},
                                                                          {num_lock, true},
                                                                          {num_lock, false}}));
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::F12, true), sent(Key::F12, false)}));
}

TEST_F(KeyboardCaptureTest, ModifierTwinsAreSentAsTheirPhysicalPressAndRelease) {
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  const proto::KeyModifiers shift{.shift = true}, shift_ctrl{.shift = true, .ctrl = true};
  typist_.press(Key::ShiftLeft);
  typist_.press(Key::ShiftRight);
  typist_.release(Key::ShiftLeft);  // the other Shift is still down
  typist_.press(Key::ControlRight);
  typist_.tap(Key::KeyA);
  typist_.release(Key::ControlRight);
  typist_.release(Key::ShiftRight);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::ShiftLeft, true, shift),
                                                    sent(Key::ShiftRight, true, shift),
                                                    sent(Key::ShiftLeft, false, shift),
                                                    sent(Key::ControlRight, true, shift_ctrl),
                                                    sent(Key::KeyA, true, shift_ctrl),
                                                    sent(Key::KeyA, false, shift_ctrl),
                                                    sent(Key::ControlRight, false, shift),
                                                    sent(Key::ShiftRight, false)}));
}

// Caps Lock goes as the key it is, press and release, whatever the lock state; the
// host keeps its own lock.
TEST_F(KeyboardCaptureTest, CapsLockIsSentAsItsPressAndRelease) {
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  typist_.tap(Key::CapsLock);
  typist_.tap(Key::KeyB);
  typist_.tap(Key::CapsLock);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::CapsLock, true), sent(Key::CapsLock, false),
                                                    sent(Key::KeyB, true), sent(Key::KeyB, false),
                                                    sent(Key::CapsLock, true), sent(Key::CapsLock, false)}));
}

// A key held down repeats: each repeat goes as one more press, never as a release.
TEST_F(KeyboardCaptureTest, AHeldKeyRepeatsAsPresses) {
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  typist_.press(Key::KeyB);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the server's repeat delay
  typist_.release(Key::KeyB);
  const std::vector<Sent> got = sent_until_marker();
  ASSERT_GE(got.size(), 3u) << "no repeats: is the server's autorepeat off?";
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], sent(Key::KeyB, true)) << i;
  EXPECT_EQ(got.back(), sent(Key::KeyB, false));
}

TEST_F(KeyboardCaptureTest, AFailedDeliveryEndsCaptureAndFreesTheKeyboard) {
  auto capture = make();
  ASSERT_TRUE(capture->install("gone"));
  set_deliver(false);  // the session does not exist (any more)
  typist_.tap(Key::KeyA);
  EXPECT_EQ(changes_after(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(capture->active());
  bool freed = false;
  for (int i = 0; i < 100 && !(freed = typist_.keyboard_grabbable()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(freed) << "the keyboard stayed grabbed";
  capture->disable();  // already ended: no second false
  capture->disable_for_session("gone");
  set_deliver(true);
  ASSERT_TRUE(capture->install("s1"));  // a new grab serves the next capture
  typist_.tap(Key::KeyC);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::KeyC, true), sent(Key::KeyC, false)}));
  EXPECT_EQ(changes_after(3), (std::vector<bool>{true, false, true}));
}

TEST_F(KeyboardCaptureTest, ALostGrabEndsCapture) {
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  ASSERT_NE(capture->grab_for_testing(), nullptr);
  typist_.kill_client(capture->grab_for_testing()->connection_resource_for_testing());
  EXPECT_EQ(changes_after(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(capture->active());
  ASSERT_TRUE(capture->install("s1"));
  EXPECT_EQ(changes_after(3), (std::vector<bool>{true, false, true}));
  typist_.tap(Key::KeyD);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::KeyD, true), sent(Key::KeyD, false)}));
}

TEST_F(KeyboardCaptureTest, SecondInstallMovesCaptureToTheOtherSession) {
  auto capture = make();
  ASSERT_TRUE(capture->install("s1"));
  typist_.press(Key::ShiftLeft);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, seconds(5), [&] { return !sent_.empty(); }));
    EXPECT_EQ(sent_, (std::vector<Sent>{sent(Key::ShiftLeft, true, {.shift = true})}));
    sent_.clear();
  }
  const X11KeyGrab* first = capture->grab_for_testing();
  ASSERT_TRUE(capture->install("s2"));
  EXPECT_EQ(capture->grab_for_testing(), first);  // the same grab serves it
  typist_.tap(Key::KeyE);  // modifiers start afresh for the new session
  typist_.release(Key::ShiftLeft);
  EXPECT_EQ(sent_until_marker(), (std::vector<Sent>{sent(Key::KeyE, true, {}, "s2"), sent(Key::KeyE, false, {}, "s2"),
                                                    sent(Key::ShiftLeft, false, {}, "s2")}));
  capture->disable_for_session("s1");  // not the captured session
  EXPECT_TRUE(capture->active());
  capture->disable_for_session("s2");
  EXPECT_EQ(changes_after(3), (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(typist_.keyboard_grabbable());
  capture->set_keyboard_capture("s2", false).value();
  EXPECT_EQ(changes_after(3).size(), 3u);
}

TEST_F(KeyboardCaptureTest, ErrorTexts) {
  ASSERT_TRUE(typist_.grab_keyboard());  // someone else holds the keyboard
  auto capture = make();
  test_support::LogCapture log("%l %v");
  auto refused = capture->set_keyboard_capture("s1", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kPermissionText);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning keyboard capture: grab failed error=\"the keyboard grab "
                                                  "was refused: another client holds the keyboard\""});
  typist_.release_keyboard();

  auto nowhere = make({.display_name = ":4242"});
  auto no_display = nowhere->install("s1");
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().message(), kTapFailedText);
  EXPECT_FALSE(capture->active());
  EXPECT_FALSE(nowhere->active());
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(changes_.empty());
}

// A Wayland desktop: the window is no X client, or there is no X display at all. The grab
// would hold and see nothing, so capture says it is unavailable and stays off.
TEST_F(KeyboardCaptureTest, WithoutTheWindowOnXCaptureIsUnavailable) {
  struct Row {
    const char* name;
    KeyboardCapture::Options options;
    bool unset_display;
  };
  const Row rows[] = {
      {"window on Wayland, XWayland present", {.display_name = "", .window_on_x11 = false}, false},
      {"Wayland only: no X display", {}, true},
  };
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.unset_display) ::unsetenv("DISPLAY");
    auto capture = make(row.options);
    auto got = capture->set_keyboard_capture("s1", true);
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kUnavailableText);
    EXPECT_FALSE(capture->active());
    EXPECT_EQ(capture->grab_for_testing(), nullptr);
    EXPECT_TRUE(typist_.keyboard_grabbable());
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(changes_.empty());
}

}  // namespace
}  // namespace kestrova::keyboard_capture
