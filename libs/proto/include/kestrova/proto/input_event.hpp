#pragma once
// Input events: the user's control of the remote computer, from viewer to
// host, tagged by "kind".

#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/host_control.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::proto {

// A physical key by position, named as the W3C UI Events `code` values.
// The order is fixed: the keyboard capture's table maps onto it.
enum class Key : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Tab, Backspace, Escape,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown, Delete, Insert,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, MetaLeft, MetaRight, CapsLock,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Minus, Equal, BracketLeft, BracketRight, Semicolon, Quote, Backquote, Backslash, Slash, Comma, Period,
  PrintScreen,
  Unknown,  // every name this build does not know
};

enum class MouseButton : std::uint8_t { left, right, middle, back, forward, unknown };

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

namespace input_event {

// Pointer positions are fractions of the remote picture: 0 at the left or top, 1 at the right or bottom.
struct MouseMove {
  float x = 0;
  float y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseButton {
  proto::MouseButton button = proto::MouseButton::left;
  bool pressed = false;
  float x = 0;
  float y = 0;
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};
struct MouseScroll {
  float dx = 0;
  float dy = 0;
  float x = 0;
  float y = 0;
  friend bool operator==(const MouseScroll&, const MouseScroll&) = default;
};
struct Key {
  proto::Key key = proto::Key::Unknown;
  bool pressed = false;
  KeyModifiers mods{};
  bool repeat = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct ClipboardText {
  std::string text{};
  friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};
// Typed characters, sent instead of a Key for a press that produces one character.
struct TypeChar {
  std::string text{};
  friend bool operator==(const TypeChar&, const TypeChar&) = default;
};
// The last event on the relay path; later events arrive on the direct path.
struct SwapMarker {
  friend bool operator==(const SwapMarker&, const SwapMarker&) = default;
};
struct HostControl {
  HostControlCmd cmd{};
  friend bool operator==(const HostControl&, const HostControl&) = default;
};
struct FileOp {
  FileOpRequest req{};
  friend bool operator==(const FileOp&, const FileOp&) = default;
};
// Host-side paths to put on the host's clipboard as a file list.
struct SetClipboardFiles {
  std::vector<std::string> paths{};
  friend bool operator==(const SetClipboardFiles&, const SetClipboardFiles&) = default;
};
// A complete PNG file, as base64 on the wire.
struct ClipboardImage {
  Bytes png{};
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace input_event

struct InputEvent
    : std::variant<input_event::MouseMove, input_event::MouseButton, input_event::MouseScroll, input_event::Key,
                   input_event::ClipboardText, input_event::TypeChar, input_event::SwapMarker,
                   input_event::HostControl, input_event::FileOp, input_event::SetClipboardFiles,
                   input_event::ClipboardImage, input_event::Unknown> {
  using variant::variant;
  using MouseMove = input_event::MouseMove;
  using MouseButton = input_event::MouseButton;
  using MouseScroll = input_event::MouseScroll;
  using Key = input_event::Key;
  using ClipboardText = input_event::ClipboardText;
  using TypeChar = input_event::TypeChar;
  using SwapMarker = input_event::SwapMarker;
  using HostControl = input_event::HostControl;
  using FileOp = input_event::FileOp;
  using SetClipboardFiles = input_event::SetClipboardFiles;
  using ClipboardImage = input_event::ClipboardImage;
  using Unknown = input_event::Unknown;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

std::string_view wire_name(Key v);
std::string_view wire_name(MouseButton v);

bool read_json(JsonDecoder& d, ValueRef v, Key& out);
void write_json(JsonWriter& w, Key v);
bool read_json(JsonDecoder& d, ValueRef v, MouseButton& out);
void write_json(JsonWriter& w, MouseButton v);
bool read_json(JsonDecoder& d, ValueRef v, KeyModifiers& out);
void write_json(JsonWriter& w, const KeyModifiers& v);
// Float fields take any JSON number; one beyond the binary32 range is refused
// (it could only be written back as null, which no reader takes).
bool read_json(JsonDecoder& d, ValueRef v, InputEvent& out);
void write_json(JsonWriter& w, const InputEvent& v);

}  // namespace kestrova::proto
