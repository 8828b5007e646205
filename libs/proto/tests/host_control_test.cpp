/*
 * Pins the JSON of host control commands, whose kinds and enum values are written in lower case
 * with underscores. Commands are encoded and read back, then hand-written texts show what decoding
 * forgives and what it refuses. Unknown command kinds and unknown panels turn into an unknown
 * value, but a known command with a missing or mistyped field is an error.
 */
#include "json_cases.hpp"

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

TEST(HostControlCmdJson, RoundTripsEveryKind) {
  using C = HostControlCmd;
  // Sizes are checked only against their type, so a width of 4294967295 and a height of 0 both
  // pass. The monitor id contains three backslashes; JSON escapes each one, which makes six in the
  // raw text. An empty id is a value like any other and must come back as empty.
  std::vector<RoundTrip<HostControlCmd>> rows = {
      {.name = "send_ctrl_alt_del", .value = C::SendCtrlAltDel{}, .text = R"({"kind":"send_ctrl_alt_del"})"},
      {.name = "force_keyframe", .value = C::ForceKeyframe{}, .text = R"({"kind":"force_keyframe"})"},
      {.name = "lock_workstation", .value = C::LockWorkstation{}, .text = R"({"kind":"lock_workstation"})"},
      {.name = "reboot", .value = C::Reboot{}, .text = R"({"kind":"reboot"})"},
      {.name = "set_input_disabled", .value = C::SetInputDisabled{.disabled = true},
       .text = R"({"kind":"set_input_disabled","disabled":true})"},
      {.name = "set_blackout", .value = C::SetBlackout{.enabled = false}, .text = R"({"kind":"set_blackout","enabled":false})"},
      {.name = "set_wallpaper_removed", .value = C::SetWallpaperRemoved{.removed = true},
       .text = R"({"kind":"set_wallpaper_removed","removed":true})"},
      {.name = "set_show_host_cursor", .value = C::SetShowHostCursor{.shown = true},
       .text = R"({"kind":"set_show_host_cursor","shown":true})"},
      {.name = "set_quality low", .value = C::SetQuality{.quality = Quality::low}, .text = R"({"kind":"set_quality","quality":"low"})"},
      {.name = "set_quality medium", .value = C::SetQuality{.quality = Quality::medium}},
      {.name = "set_paused", .value = C::SetPaused{.paused = true}, .text = R"({"kind":"set_paused","paused":true})"},
      {.name = "set_display_resolution", .value = C::SetDisplayResolution{.width = 4294967295u, .height = 0},
       .text = R"({"kind":"set_display_resolution","width":4294967295,"height":0})"},
      {.name = "set_capture_scale", .value = C::SetCaptureScale{.width = 1280, .height = 720},
       .text = R"({"kind":"set_capture_scale","width":1280,"height":720})"},
      {.name = "set_monitor", .value = C::SetMonitor{.id = "\\\\.\\DISPLAY1"}, .text = R"({"kind":"set_monitor","id":"\\\\.\\DISPLAY1"})"},
      {.name = "set_monitor empty id", .value = C::SetMonitor{.id = ""}},
      {.name = "logoff_active_session", .value = C::LogoffActiveSession{}, .text = R"({"kind":"logoff_active_session"})"},
      {.name = "shutdown", .value = C::Shutdown{}, .text = R"({"kind":"shutdown"})"},
      {.name = "open_system_panel", .value = C::OpenSystemPanel{.panel = SystemPanel::group_policy},
       .text = R"({"kind":"open_system_panel","panel":"group_policy"})"},
      {.name = "unknown", .value = C::Unknown{}, .text = R"({"kind":"unknown"})"},
  };
  // Counts through the enum by number, which relies on the values running without gaps from 0 to
  // unknown as the last. A panel inserted before unknown is covered without a change here; one
  // placed after it would be skipped.
  for (int i = 0; i <= static_cast<int>(SystemPanel::unknown); ++i) {
    rows.push_back({.name = "every panel", .value = C::OpenSystemPanel{.panel = static_cast<SystemPanel>(i)}});
  }
  test::expect_round_trips(rows);
  // Spellings are pinned here because the loop's rows carry no text, and a round trip alone would
  // also pass with a name misspelled in the same way on both sides.
  EXPECT_EQ(wire_name(SystemPanel::display_settings), "display_settings");
  EXPECT_EQ(wire_name(SystemPanel::windows_update), "windows_update");
}

TEST(HostControlCmdJson, ReadsLenientlyWhereAllowed) {
  // Names are matched by exact case, so "Reboot" is not the reboot command but an unknown one.
  // Under an unknown kind the other fields are not checked, which lets a width of -1 through. The
  // fallback loses the original name: "control_panel" is written back as "unknown". For a panel
  // only that field falls back, and the command keeps its kind.
  std::vector<Decode<HostControlCmd>> rows = {
      {.name = "reboot with further keys", .text = R"({"kind":"reboot","width":"x","kind2":null})", .rewritten = R"({"kind":"reboot"})"},
      {.name = "kind in other case", .text = R"({"kind":"Reboot"})", .rewritten = R"({"kind":"unknown"})"},
      {.name = "unknown kind", .text = R"({"kind":"reset","width":-1})", .rewritten = R"({"kind":"unknown"})"},
      {.name = "unknown panel", .text = R"({"kind":"open_system_panel","panel":"control_panel"})",
       .rewritten = R"({"kind":"open_system_panel","panel":"unknown"})"},
      {.name = "fields before kind", .text = R"({"height":2,"width":1,"kind":"set_capture_scale"})",
       .rewritten = R"({"kind":"set_capture_scale","width":1,"height":2})"},
  };
  test::expect_decodes(rows);
}

TEST(HostControlCmdJson, RefusesMalformedCommands) {
  // Quality has no unknown member, so "auto" is an error where a strange panel name is not. The
  // panel's fallback covers unknown names only: the number 16 is refused as the wrong type.
  // Integers are recognised by spelling, so 1920.0 and 1e3 are refused although both stand for
  // whole numbers within range, while -1 is an integer and fails on its range. Booleans accept
  // neither 1 nor null.
  std::vector<Decode<HostControlCmd>> rows = {
      {.name = "bare string", .text = R"("reboot")", .error = "expected internally tagged enum HostControlCmd"},
      {.name = "empty object", .text = "{}", .error = "missing field `kind`"},
      {.name = "kind twice", .text = R"({"kind":"reboot","kind":"reboot"})", .error = "duplicate field `kind`"},
      {.name = "kind not a string", .text = R"({"kind":16})", .error = "invalid type: integer `16`"},
      {.name = "unknown quality", .text = R"({"kind":"set_quality","quality":"auto"})",
       .error = "unknown variant `auto`, expected one of `low`, `medium`, `high` in enum Quality"},
      {.name = "quality missing", .text = R"({"kind":"set_quality"})",
       .error = "missing field `quality` in struct variant HostControlCmd::SetQuality with 1 element"},
      {.name = "quality as number", .text = R"({"kind":"set_quality","quality":2})", .error = "expected enum Quality"},
      {.name = "panel as number", .text = R"({"kind":"open_system_panel","panel":16})", .error = "expected enum SystemPanel"},
      {.name = "paused as number", .text = R"({"kind":"set_paused","paused":1})", .error = "expected a boolean"},
      {.name = "paused as null", .text = R"({"kind":"set_paused","paused":null})", .error = "invalid type: null"},
      {.name = "width above u32", .text = R"({"kind":"set_display_resolution","width":4294967296,"height":0})",
       .error = "invalid value: integer `4294967296`, expected u32"},
      {.name = "negative width", .text = R"({"kind":"set_display_resolution","width":-1,"height":0})",
       .error = "invalid value: integer `-1`, expected u32"},
      {.name = "width with fraction", .text = R"({"kind":"set_display_resolution","width":1920.0,"height":0})",
       .error = "invalid type: floating point `1920.0`, expected u32"},
      {.name = "width with exponent", .text = R"({"kind":"set_display_resolution","width":1e3,"height":0})",
       .error = "invalid type: floating point `1e3`, expected u32"},
      {.name = "id as number", .text = R"({"kind":"set_monitor","id":2})", .error = "expected a string"},
      {.name = "field twice", .text = R"({"kind":"set_monitor","id":"a","id":"b"})", .error = "duplicate field `id`"},
  };
  test::expect_decodes(rows);
}

}  // namespace
}  // namespace kestrova::proto
