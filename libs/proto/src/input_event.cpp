/*
 * Maps keyboard, mouse, clipboard and control events to JSON and back. Key and MouseButton are
 * enums with a table of names, KeyModifiers is a record, and InputEvent is a tagged type whose
 * cases each have a Describe. The names Key and MouseButton occur twice, once as an enum and once
 * as a case in input_event, and the unqualified ones here are the enums. The functions at the end
 * tie each type to the codec routine for its shape.
 */
#include "kestrova/proto/input_event.hpp"

#include "kestrova/proto/record_codec.hpp"

#include <array>

namespace kestrova::proto {

template <>
struct Describe<Key> {
  static constexpr std::string_view name = "Key";
  // Position decides which key a name stands for: "KeyA" is 0, "Digit0" is 26, "Space" is 36, "F1"
  // is 60 and "Unknown" is 84. A new key must be inserted at the same place in the enum and in
  // this table.
  static constexpr std::array<std::string_view, 85> names = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
      "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
      "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
      "Space", "Enter", "Tab", "Backspace", "Escape",
      "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Delete", "Insert",
      "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight",
      "CapsLock",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
      "Minus", "Equal", "BracketLeft", "BracketRight", "Semicolon", "Quote", "Backquote", "Backslash", "Slash",
      "Comma", "Period",
      "PrintScreen",
      "Unknown"};
  static constexpr bool catch_all = true;
};
// Ties the table's size to the last enumerator: Unknown is 84, so 85 names are needed. Adding an
// enumerator before Unknown without raising the size stops the build. The order of the names is
// not checked.
static_assert(Describe<Key>::names.size() == static_cast<std::size_t>(Key::Unknown) + 1);

template <>
struct Describe<MouseButton> {
  static constexpr std::string_view name = "MouseButton";
  // Lower case, unlike the key names above and the event names below; the spelling is part of the
  // format.
  static constexpr std::array<std::string_view, 6> names = {"left", "right", "middle", "back", "forward", "unknown"};
  static constexpr bool catch_all = true;
};

template <>
struct Describe<KeyModifiers> {
  static constexpr std::string_view name = "KeyModifiers";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("shift", s.shift);
    f("ctrl", s.ctrl);
    f("alt", s.alt);
    f("meta", s.meta);
  }
};

// catch_all is true and Unknown is described as the last case, as for the two enums, whose tables
// also end in an unknown entry.
template <>
struct Describe<InputEvent> {
  static constexpr std::string_view name = "InputEvent";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = true;
};

template <>
struct Describe<input_event::MouseMove> {
  static constexpr std::string_view name = "MouseMove";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("x", s.x);
    f("y", s.y);
  }
};

// The event, not the enum: it holds which button changed, whether it went down, and the position,
// so it can be handled without a preceding MouseMove.
template <>
struct Describe<input_event::MouseButton> {
  static constexpr std::string_view name = "MouseButton";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("button", s.button);
    f("pressed", s.pressed);
    f("x", s.x);
    f("y", s.y);
  }
};

template <>
struct Describe<input_event::MouseScroll> {
  static constexpr std::string_view name = "MouseScroll";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // dx and dy are separate from the position x and y that follows; all four are needed to
    // describe one scroll.
    f("dx", s.dx);
    f("dy", s.dy);
    f("x", s.x);
    f("y", s.y);
  }
};

// Describes the case input_event::Key, whose wire name "Key" is also the name of the enum. They do
// not clash, since Describe is specialised on the type and not on the text.
template <>
struct Describe<input_event::Key> {
  static constexpr std::string_view name = "Key";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("key", s.key);
    f("pressed", s.pressed);
    // The modifiers form a nested record with its own four keys, not flags beside "pressed".
    f("mods", s.mods);
    f("repeat", s.repeat);
  }
};

template <>
struct Describe<input_event::ClipboardText> {
  static constexpr std::string_view name = "ClipboardText";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("text", s.text);
  }
};

// Has the same single key as ClipboardText, so the two events differ in their kind alone and
// confusing the names would still decode.
template <>
struct Describe<input_event::TypeChar> {
  static constexpr std::string_view name = "TypeChar";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("text", s.text);
  }
};

template <>
struct Describe<input_event::SwapMarker> : NoFields {
  static constexpr std::string_view name = "SwapMarker";
};

template <>
struct Describe<input_event::HostControl> {
  static constexpr std::string_view name = "HostControl";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("cmd", s.cmd);
  }
};

template <>
struct Describe<input_event::FileOp> {
  static constexpr std::string_view name = "FileOp";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("req", s.req);
  }
};

template <>
struct Describe<input_event::SetClipboardFiles> {
  static constexpr std::string_view name = "SetClipboardFiles";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("paths", s.paths);
  }
};

template <>
struct Describe<input_event::ClipboardImage> {
  static constexpr std::string_view name = "ClipboardImage";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // Key and marker match the ClipboardImage of the file stream, so an image has the same JSON
    // form on either path.
    f("png", s.png, as_base64);
  }
};

template <>
struct Describe<input_event::Unknown> : NoFields {
  static constexpr std::string_view name = "Unknown";
};

// The parameter is the enum, because the event of the same name is visible only with its
// input_event prefix.
std::string_view wire_name(Key v) { return plain_enum_name(v); }
std::string_view wire_name(MouseButton v) { return plain_enum_name(v); }

bool read_json(JsonDecoder& d, ValueRef v, Key& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, Key v) { write_plain_enum(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, MouseButton& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, MouseButton v) { write_plain_enum(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, KeyModifiers& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const KeyModifiers& v) { write_record(w, v); }
// Reads an event by its kind; the descriptions of all cases must precede this line, as the call
// instantiates the codec for each of them.
bool read_json(JsonDecoder& d, ValueRef v, InputEvent& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const InputEvent& v) { write_tagged(w, v); }

}  // namespace kestrova::proto
