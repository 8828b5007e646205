/*
 * Translates between X key codes and protocol keys through one constant table, which also decides
 * which keys are grabbed. When capture starts, the table's codes go to the key grab; each event
 * that comes back is looked up here again to get the key to send. The table is only read, so the
 * grab thread and the installing thread need no lock.
 */
#include "kestrova/keyboard_capture/x11_key_table.hpp"

#include <array>
#include <utility>

namespace kestrova::keyboard_capture {

namespace {

using proto::Key;

// Linux input codes (linux/input-event-codes.h) of the 83 keys.
constexpr std::array<std::pair<std::uint8_t, Key>, 83> kEvdevKeys{{
    {1, Key::Escape},      {2, Key::Digit1},       {3, Key::Digit2},      {4, Key::Digit3},
    {5, Key::Digit4},      {6, Key::Digit5},       {7, Key::Digit6},      {8, Key::Digit7},
    {9, Key::Digit8},      {10, Key::Digit9},      {11, Key::Digit0},     {12, Key::Minus},
    {13, Key::Equal},      {14, Key::Backspace},   {15, Key::Tab},        {16, Key::KeyQ},
    {17, Key::KeyW},       {18, Key::KeyE},        {19, Key::KeyR},       {20, Key::KeyT},
    {21, Key::KeyY},       {22, Key::KeyU},        {23, Key::KeyI},       {24, Key::KeyO},
    {25, Key::KeyP},       {26, Key::BracketLeft}, {27, Key::BracketRight}, {28, Key::Enter},
    {29, Key::ControlLeft}, {30, Key::KeyA},       {31, Key::KeyS},       {32, Key::KeyD},
    {33, Key::KeyF},       {34, Key::KeyG},        {35, Key::KeyH},       {36, Key::KeyJ},
    {37, Key::KeyK},       {38, Key::KeyL},        {39, Key::Semicolon},  {40, Key::Quote},
    {41, Key::Backquote},  {42, Key::ShiftLeft},   {43, Key::Backslash},  {44, Key::KeyZ},
    {45, Key::KeyX},       {46, Key::KeyC},        {47, Key::KeyV},       {48, Key::KeyB},
    {49, Key::KeyN},       {50, Key::KeyM},        {51, Key::Comma},      {52, Key::Period},
    {53, Key::Slash},      {54, Key::ShiftRight},  {56, Key::AltLeft},    {57, Key::Space},
    {58, Key::CapsLock},   {59, Key::F1},          {60, Key::F2},         {61, Key::F3},
    {62, Key::F4},         {63, Key::F5},          {64, Key::F6},         {65, Key::F7},
    {66, Key::F8},         {67, Key::F9},          {68, Key::F10},        {87, Key::F11},
    {88, Key::F12},        {97, Key::ControlRight}, {100, Key::AltRight}, {102, Key::Home},
    {103, Key::ArrowUp},   {104, Key::PageUp},     {105, Key::ArrowLeft}, {106, Key::ArrowRight},
    {107, Key::End},       {108, Key::ArrowDown},  {109, Key::PageDown},  {110, Key::Insert},
    {111, Key::Delete},    {125, Key::MetaLeft},   {126, Key::MetaRight},
}};

// Added to a table code to get the X key code: KeyA is 30 in the table and 38 on the X side.
constexpr std::uint8_t kEvdevOffset = 8;

}  // namespace

std::optional<Key> key_for_x11_keycode(std::uint8_t keycode) {
  for (const auto& [code, key] : kEvdevKeys) {
    // The sum is computed as int, so it cannot wrap; key codes below 9 match no entry.
    if (code + kEvdevOffset == keycode) return key;
  }
  // The capture's key handler takes this as a key to swallow unsent, not as a failure.
  return std::nullopt;
}

std::vector<std::uint8_t> x11_table_keycodes() {
  std::vector<std::uint8_t> out;
  // The cast loses nothing while table codes stay at 247 or below; the highest now, 126, gives
  // 134.
  for (const auto& entry : kEvdevKeys) out.push_back(static_cast<std::uint8_t>(entry.first + kEvdevOffset));
  return out;
}

// Each key stands in the table once, so this exactly reverses key_for_x11_keycode.
std::optional<std::uint8_t> x11_keycode_for_key(Key key) {
  for (const auto& [code, k] : kEvdevKeys) {
    if (k == key) return static_cast<std::uint8_t>(code + kEvdevOffset);
  }
  return std::nullopt;
}

}  // namespace kestrova::keyboard_capture
