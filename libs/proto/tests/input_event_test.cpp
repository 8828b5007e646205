/*
 * Pins how InputEvent, a union of pointer, keyboard, clipboard, file and host control messages, is
 * written to and read from JSON. The string under kind selects the case, and the fields of that
 * case sit beside it in the same object. One group of tests goes from value to text and back,
 * another from text to a value or an error, using the row helpers in json_cases.hpp. Non-finite
 * floats have a test of their own, because their text cannot be read back.
 */
#include "json_cases.hpp"

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

// Lists the four flags in the order the writer emits them, so the same text can be spliced into
// both the input and the expected output of a row.
constexpr const char* kNoMods = R"({"shift":false,"ctrl":false,"alt":false,"meta":false})";

// HostControl and FileOp carry a second tagged object, under cmd and under req.op, with its own
// kind key. The two levels do not clash because the inner object is nested, not merged into the
// outer one.
TEST(InputEventJson, RoundTripsEveryKind) {
  std::vector<RoundTrip<InputEvent>> rows = {
      {.name = "MouseMove", .value = InputEvent::MouseMove{.x = 0.5f, .y = 0.25f},
       .text = R"({"kind":"MouseMove","x":0.5,"y":0.25})"},
      {.name = "MouseMove at integral and tiny positions", .value = InputEvent::MouseMove{.x = 1.0f, .y = 1e-45f},
       .text = R"({"kind":"MouseMove","x":1,"y":1e-45})"},
      {.name = "MouseMove shortest text", .value = InputEvent::MouseMove{.x = 0.1f, .y = 3.4028235e38f},
       .text = R"({"kind":"MouseMove","x":0.1,"y":3.4028235e38})"},
      {.name = "MouseButton", .value = InputEvent::MouseButton{.button = MouseButton::forward, .pressed = true, .x = 0.75f, .y = -0.5f},
       .text = R"({"kind":"MouseButton","button":"forward","pressed":true,"x":0.75,"y":-0.5})"},
      {.name = "MouseScroll", .value = InputEvent::MouseScroll{.dx = -3.0f, .dy = 120.5f, .x = 0.0f, .y = 0.125f},
       .text = R"({"kind":"MouseScroll","dx":-3,"dy":120.5,"x":0,"y":0.125})"},
      {.name = "Key Shift+A",
       .value = InputEvent::Key{.key = Key::KeyA, .pressed = true, .mods = {.shift = true}, .repeat = false},
       .text = R"({"kind":"Key","key":"KeyA","pressed":true,"mods":{"shift":true,"ctrl":false,"alt":false,"meta":false},"repeat":false})"},
      {.name = "Key PrintScreen repeat with all modifiers",
       .value = InputEvent::Key{.key = Key::PrintScreen, .pressed = false,
                                .mods = {.shift = true, .ctrl = true, .alt = true, .meta = true}, .repeat = true}},
      {.name = "ClipboardText", .value = InputEvent::ClipboardText{.text = "line\n\t\"quoted\" \\ é \x01"},
       .text = R"({"kind":"ClipboardText","text":"line\n\t\"quoted\" \\ é \u0001"})"},
      {.name = "TypeChar empty", .value = InputEvent::TypeChar{.text = ""}, .text = R"({"kind":"TypeChar","text":""})"},
      {.name = "SwapMarker", .value = InputEvent::SwapMarker{}, .text = R"({"kind":"SwapMarker"})"},
      {.name = "HostControl", .value = InputEvent::HostControl{.cmd = HostControlCmd::SetQuality{.quality = Quality::high}},
       .text = R"({"kind":"HostControl","cmd":{"kind":"set_quality","quality":"high"}})"},
      {.name = "FileOp",
       .value = InputEvent::FileOp{.req = {.request_id = 7, .op = FileOp::ListDir{.path = "/home", .show_hidden = true}}},
       .text = R"({"kind":"FileOp","req":{"request_id":7,"op":{"kind":"ListDir","path":"/home","show_hidden":true}}})"},
      {.name = "SetClipboardFiles empty", .value = InputEvent::SetClipboardFiles{},
       .text = R"({"kind":"SetClipboardFiles","paths":[]})"},
      {.name = "SetClipboardFiles", .value = InputEvent::SetClipboardFiles{.paths = {"C:\\a b.txt", "/tmp/x"}}},
      {.name = "ClipboardImage three bytes", .value = InputEvent::ClipboardImage{.png = {0, 1, 2}},
       .text = R"({"kind":"ClipboardImage","png":"AAEC"})"},
      {.name = "Unknown", .value = InputEvent::Unknown{}, .text = R"({"kind":"Unknown"})"},
  };
  // Rows without text, such as the PrintScreen one, only have to read back equal. An infinite or
  // NaN coordinate could not be a row here: it is written as null, which reading refuses.
  test::expect_round_trips(rows);
}

// Walks both enums by number, so it relies on their values running without gaps from 0 and on the
// unknown value being last. An enumerator placed after it would not be visited.
TEST(InputEventJson, EveryKeyAndButtonNameRoundTrips) {
  for (int i = 0; i <= static_cast<int>(Key::Unknown); ++i) {
    const auto key = static_cast<Key>(i);
    SCOPED_TRACE(wire_name(key));
    // The other fields keep their defaults but still travel through the text, since reading a Key
    // requires pressed, mods and repeat.
    InputEvent ev = InputEvent::Key{.key = key};
    auto back = from_json<InputEvent>(to_json(ev));
    // Must be fatal, because the next line dereferences back.
    ASSERT_TRUE(back);
    // A successful read proves little here: a name the reader does not know gives Key::Unknown,
    // not an error. Comparing the key is what catches a missing name.
    EXPECT_EQ(std::get<InputEvent::Key>(*back).key, key);
  }
  // The loop only shows that writer and reader agree with each other; it would still pass if both
  // used the same wrong spelling. These literals pin some of the names themselves.
  EXPECT_EQ(wire_name(Key::Digit0), "Digit0");
  EXPECT_EQ(wire_name(Key::F12), "F12");
  EXPECT_EQ(wire_name(Key::Period), "Period");
  // Compares texts instead of values: a button name the reader did not know would come back as
  // "unknown" and so change the second text.
  for (int i = 0; i <= static_cast<int>(MouseButton::unknown); ++i) {
    InputEvent ev = InputEvent::MouseButton{.button = static_cast<MouseButton>(i)};
    EXPECT_EQ(to_json(*from_json<InputEvent>(to_json(ev))), to_json(ev));
  }
}

// Unknown strings for kind, key and button turn into the unknown value instead of failing the
// read. Matching is case-sensitive, so "keya", "Left" and "mousemove" count as unknown too.
TEST(InputEventJson, ReadsLenientlyWhereAllowed) {
  const std::string mods = kNoMods;
  // Number rows: 18446744073709551616 is 2^64, too big for u64 but fine as a float, and comes out
  // as 1.8446744e19. 1e-50 is too small for binary32 and becomes 0; -1e-400 is too small even for
  // binary64 and becomes -0, keeping its sign.
  std::vector<Decode<InputEvent>> rows = {
      {.name = "keys in any order, unknown keys dropped",
       .text = R"({"y":0.25,"x":0.5,"kind":"MouseMove","extra":[1,2]})",
       .rewritten = R"({"kind":"MouseMove","x":0.5,"y":0.25})"},
      {.name = "integers for floats", .text = R"({"kind":"MouseMove","x":1,"y":0})",
       .rewritten = R"({"kind":"MouseMove","x":1,"y":0})"},
      {.name = "u64 beyond and exponent forms for floats",
       .text = R"({"kind":"MouseMove","x":18446744073709551616,"y":-2.5E-1})",
       .rewritten = R"({"kind":"MouseMove","x":1.8446744e19,"y":-0.25})"},
      {.name = "below the binary32 range rounds to zero", .text = R"({"kind":"MouseMove","x":1e-50,"y":-1e-400})",
       .rewritten = R"({"kind":"MouseMove","x":0,"y":-0})"},
      {.name = "unknown key name", .text = R"({"kind":"Key","key":"Return","pressed":true,"mods":)" + mods + R"(,"repeat":false})",
       .rewritten = R"({"kind":"Key","key":"Unknown","pressed":true,"mods":)" + mods + R"(,"repeat":false})"},
      {.name = "key name in other case", .text = R"({"kind":"Key","key":"keya","pressed":false,"mods":)" + mods + R"(,"repeat":true})",
       .rewritten = R"({"kind":"Key","key":"Unknown","pressed":false,"mods":)" + mods + R"(,"repeat":true})"},
      {.name = "button name in other case", .text = R"({"kind":"MouseButton","button":"Left","pressed":true,"x":0,"y":0})",
       .rewritten = R"({"kind":"MouseButton","button":"unknown","pressed":true,"x":0,"y":0})"},
      {.name = "mods with an extra key", .text = R"({"kind":"Key","key":"KeyB","pressed":true,"mods":{"meta":true,"alt":false,"ctrl":false,"shift":false,"fn":1},"repeat":false})",
       .rewritten = R"({"kind":"Key","key":"KeyB","pressed":true,"mods":{"shift":false,"ctrl":false,"alt":false,"meta":true},"repeat":false})"},
      {.name = "kind Wheel", .text = R"({"kind":"Wheel","dx":1})", .rewritten = R"({"kind":"Unknown"})"},
      {.name = "kind in other case", .text = R"({"kind":"mousemove","x":"bad"})", .rewritten = R"({"kind":"Unknown"})"},
      {.name = "kind Unknown", .text = R"({"kind":"Unknown","x":null})", .rewritten = R"({"kind":"Unknown"})"},
      {.name = "SwapMarker with extra key", .text = R"({"kind":"SwapMarker","x":5})", .rewritten = R"({"kind":"SwapMarker"})"},
      {.name = "whitespace around", .text = " \r\n\t{\"kind\" : \"SwapMarker\"}\n ", .rewritten = R"({"kind":"SwapMarker"})"},
  };
  // Once kind is unknown, the other members are not checked against a type. That is why the
  // "mousemove" row passes with "x":"bad", which a real MouseMove would refuse.
  test::expect_decodes(rows);
}

// The leniency for names covers only unknown strings: a number for key or null for button is still
// an error. It does not reach the nested command either, where the quality "auto" is refused as an
// unknown variant.
TEST(InputEventJson, RefusesMalformedEvents) {
  const std::string mods = kNoMods;
  // Too large is an error while too small is not. 1e300 fits a double and fails only on narrowing
  // to f32, but 1e999 overflows the double and fails in the parser, hence the different messages.
  // When several fields are missing, the error names the first in written order: without mods and
  // repeat it is mods.
  std::vector<Decode<InputEvent>> rows = {
      {.name = "float as string", .text = R"({"kind":"MouseMove","x":"0.5","y":0})",
       .error = "invalid type: string \"0.5\", expected f32 in field `x` of struct variant InputEvent::MouseMove with 2 elements"},
      {.name = "float as null", .text = R"({"kind":"MouseMove","x":null,"y":0})", .error = "invalid type: null, expected f32"},
      {.name = "float beyond binary32", .text = R"({"kind":"MouseMove","x":1e300,"y":0})",
       .error = "number `1e300` is beyond the range of f32"},
      {.name = "negative float beyond binary32", .text = R"({"kind":"MouseMove","x":0,"y":-3.5e38})",
       .error = "beyond the range of f32"},
      {.name = "float beyond binary64", .text = R"({"kind":"MouseScroll","dx":1e999,"dy":0,"x":0,"y":0})",
       .error = "number overflow parsing '1e999' at line 1"},
      {.name = "missing repeat", .text = R"({"kind":"Key","key":"KeyA","pressed":true,"mods":)" + mods + "}",
       .error = "missing field `repeat` in struct variant InputEvent::Key with 4 elements"},
      {.name = "missing mods and repeat", .text = R"({"kind":"Key","key":"KeyA","pressed":true})",
       .error = "missing field `mods`"},
      {.name = "mods without meta",
       .text = R"({"kind":"Key","key":"KeyA","pressed":true,"mods":{"shift":false,"ctrl":false,"alt":false},"repeat":false})",
       .error = "missing field `meta` in struct KeyModifiers"},
      {.name = "mods not an object", .text = R"({"kind":"Key","key":"KeyA","pressed":true,"mods":[false,false,false,false],"repeat":false})",
       .error = "invalid type: array, expected struct KeyModifiers"},
      {.name = "pressed as number", .text = R"({"kind":"Key","key":"KeyA","pressed":1,"mods":)" + mods + R"(,"repeat":false})",
       .error = "invalid type: integer `1`, expected a boolean in field `pressed`"},
      {.name = "key as number", .text = R"({"kind":"Key","key":0,"pressed":true,"mods":)" + mods + R"(,"repeat":false})",
       .error = "expected enum Key"},
      {.name = "button as null", .text = R"({"kind":"MouseButton","button":null,"pressed":true,"x":0,"y":0})",
       .error = "expected enum MouseButton"},
      {.name = "field twice", .text = R"({"kind":"MouseMove","x":0,"x":1,"y":0})", .error = "duplicate field `x`"},
      {.name = "kind twice", .text = R"({"kind":"SwapMarker","kind":"SwapMarker"})", .error = "duplicate field `kind`"},
      {.name = "empty object", .text = "{}", .error = "missing field `kind` in internally tagged enum InputEvent"},
      {.name = "bare string", .text = R"("MouseMove")",
       .error = "invalid type: string \"MouseMove\", expected internally tagged enum InputEvent"},
      {.name = "number", .text = "5", .error = "expected internally tagged enum InputEvent"},
      {.name = "true", .text = "true", .error = "expected internally tagged enum InputEvent"},
      {.name = "null", .text = "null", .error = "expected internally tagged enum InputEvent"},
      {.name = "kind not a string", .text = R"({"kind":["MouseMove"]})", .error = "invalid type: array"},
      {.name = "text not a string", .text = R"({"kind":"TypeChar","text":65})", .error = "expected a string"},
      {.name = "paths not an array", .text = R"({"kind":"SetClipboardFiles","paths":"/a"})", .error = "expected an array"},
      {.name = "path not a string", .text = R"({"kind":"SetClipboardFiles","paths":["/a",1]})", .error = "expected a string"},
      {.name = "png not base64", .text = R"({"kind":"ClipboardImage","png":"AA"})", .error = "invalid base64"},
      {.name = "png as number array", .text = R"({"kind":"ClipboardImage","png":[0,1,2]})", .error = "expected a base64 string"},
      {.name = "bad nested command", .text = R"({"kind":"HostControl","cmd":{"kind":"set_quality","quality":"auto"}})",
       .error = "unknown variant `auto`"},
      {.name = "bad nested request", .text = R"({"kind":"FileOp","req":{"request_id":1}})",
       .error = "missing field `op` in struct FileOpRequest"},
      {.name = "trailing bytes", .text = R"({"kind":"SwapMarker"},)", .error = "end of input"},
  };
  // In the base64 row, AA has two characters where padded base64 comes in groups of four. In the
  // last row the object is complete, and the comma after it is what fails.
  test::expect_decodes(rows);
}

// JSON has no infinity or NaN, so writing such a float succeeds but loses the value. The result
// goes one way only: RefusesMalformedEvents shows that null is not accepted for an f32.
TEST(InputEventJson, WritesNonFiniteFloatsAsNull) {
  const auto inf = std::numeric_limits<float>::infinity();
  // Checks the text alone; besides the refused null, NaN does not compare equal to itself, so
  // expect_round_trips could not be used.
  EXPECT_EQ(to_json(InputEvent(InputEvent::MouseMove{.x = inf, .y = std::nanf("")})),
            R"({"kind":"MouseMove","x":null,"y":null})");
}

}  // namespace
}  // namespace kestrova::proto
