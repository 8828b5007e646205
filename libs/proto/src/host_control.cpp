/*
 * Maps the commands that control the host, and the two enums they use, to JSON and back.
 * HostControlCmd is a tagged type, and each of its cases has a Describe made by a macro when it
 * has no field or one, and by hand when it has two. Wire names are snake_case and differ from the
 * C++ names, so the cases also hold a type_name. The functions at the end join these descriptions
 * to the codec.
 */
#include "kestrova/proto/host_control.hpp"

#include "kestrova/proto/record_codec.hpp"

#include <array>

namespace kestrova::proto {

template <>
struct Describe<Quality> {
  static constexpr std::string_view name = "Quality";
  // In enumerator order, from which each name gets its meaning: "medium" belongs to the value 1.
  static constexpr std::array<std::string_view, 3> names = {"low", "medium", "high"};
  static constexpr bool catch_all = false;
};

template <>
struct Describe<SystemPanel> {
  static constexpr std::string_view name = "SystemPanel";
  // The 18 names must follow the enumerators, with "unknown" in the last place, index 17. A new
  // panel goes in at its enumerator's position and raises the size by one.
  static constexpr std::array<std::string_view, 18> names = {
      "display_settings", "taskbar_settings",    "network_adapters",      "network_advanced", "wifi_settings",
      "system_properties", "device_manager",     "about_system",          "computer_management", "services",
      "event_viewer",     "task_manager",        "disk_management",       "programs_and_features",
      "windows_update",   "work_or_school",      "group_policy",          "unknown"};
  static constexpr bool catch_all = true;
};

// catch_all is true, matched by the Unknown case whose wire name is "unknown".
template <>
struct Describe<HostControlCmd> {
  static constexpr std::string_view name = "HostControlCmd";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = true;
};

// Makes the Describe of a command without members. #Type turns the C++ name into text, so
// type_name follows a renamed type, while the wire name is passed separately and stays. The macro
// leaves out the last semicolon, which each use supplies to end the struct.
#define KR_UNIT_CASE(Type, wire)                \
  template <>                                   \
  struct Describe<host_control_cmd::Type> : NoFields { \
    static constexpr std::string_view name = wire;     \
    static constexpr std::string_view type_name = #Type; \
  }

KR_UNIT_CASE(SendCtrlAltDel, "send_ctrl_alt_del");
KR_UNIT_CASE(ForceKeyframe, "force_keyframe");
KR_UNIT_CASE(LockWorkstation, "lock_workstation");
KR_UNIT_CASE(Reboot, "reboot");
KR_UNIT_CASE(LogoffActiveSession, "logoff_active_session");
KR_UNIT_CASE(Shutdown, "shutdown");
KR_UNIT_CASE(Unknown, "unknown");
#undef KR_UNIT_CASE

// The field argument is used twice, as the JSON key and as the member: quality gives f("quality",
// s.quality). Renaming a member of these commands therefore changes the format, unlike in the
// descriptions written by hand.
#define KR_ONE_FIELD_CASE(Type, wire, field)    \
  template <>                                   \
  struct Describe<host_control_cmd::Type> {     \
    static constexpr std::string_view name = wire; \
    static constexpr std::string_view type_name = #Type; \
    template <class S, class V>                 \
    static void fields(S& s, V&& f) {           \
      f(#field, s.field);                       \
    }                                           \
  }

KR_ONE_FIELD_CASE(SetInputDisabled, "set_input_disabled", disabled);
KR_ONE_FIELD_CASE(SetBlackout, "set_blackout", enabled);
KR_ONE_FIELD_CASE(SetWallpaperRemoved, "set_wallpaper_removed", removed);
KR_ONE_FIELD_CASE(SetShowHostCursor, "set_show_host_cursor", shown);
KR_ONE_FIELD_CASE(SetQuality, "set_quality", quality);
KR_ONE_FIELD_CASE(SetPaused, "set_paused", paused);
// The key is plain "id", taken from the member name.
KR_ONE_FIELD_CASE(SetMonitor, "set_monitor", id);
KR_ONE_FIELD_CASE(OpenSystemPanel, "open_system_panel", panel);
#undef KR_ONE_FIELD_CASE

// Has two fields and so does not fit the macro above; name and type_name have to be kept in step
// by hand.
template <>
struct Describe<host_control_cmd::SetDisplayResolution> {
  static constexpr std::string_view name = "set_display_resolution";
  static constexpr std::string_view type_name = "SetDisplayResolution";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("width", s.width);
    f("height", s.height);
  }
};

// Same keys as SetDisplayResolution, so nothing but the wire name separates the two commands.
template <>
struct Describe<host_control_cmd::SetCaptureScale> {
  static constexpr std::string_view name = "set_capture_scale";
  static constexpr std::string_view type_name = "SetCaptureScale";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("width", s.width);
    f("height", s.height);
  }
};

std::string_view wire_name(Quality v) { return plain_enum_name(v); }
std::string_view wire_name(SystemPanel v) { return plain_enum_name(v); }

// Enums go through the table routines and the command through the tagged ones; the descriptions
// above must come first, as these calls instantiate them.
bool read_json(JsonDecoder& d, ValueRef v, Quality& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, Quality v) { write_plain_enum(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, SystemPanel& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, SystemPanel v) { write_plain_enum(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, HostControlCmd& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const HostControlCmd& v) { write_tagged(w, v); }

}  // namespace kestrova::proto
