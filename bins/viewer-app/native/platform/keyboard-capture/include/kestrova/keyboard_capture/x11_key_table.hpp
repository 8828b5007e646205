#pragma once
// The keys keyboard capture sends, by X key code. X servers with the evdev key codes
// (every current X.Org and Xvfb) number a key as its Linux input code + 8. Keys not in
// the table (the keypad, Print Screen, media keys) are not grabbed and not sent.

#include "kestrova/proto/input_event.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::keyboard_capture {

std::optional<proto::Key> key_for_x11_keycode(std::uint8_t keycode);

// The X key codes of every key in the table.
std::vector<std::uint8_t> x11_table_keycodes();

// The X key code of a key in the table; for tests that type through XTest.
std::optional<std::uint8_t> x11_keycode_for_key(proto::Key key);

}  // namespace kestrova::keyboard_capture
