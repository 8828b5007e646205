/*
 * Gives each command its own struct and gathers them in the HostControlCmd variant. A command
 * reaches the host inside input_event::HostControl, as one kind of input event. Its outcome comes
 * back as a HostControlResult, which names the command in text and may hold an error; there is no
 * request number as in file operations, so two commands of the same kind cannot be told apart by
 * their results.
 */
#pragma once
// Host-control commands: what the viewer asks the host to change or do,
// tagged by "kind" with snake_case names.

#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::proto {

// Streaming quality tier; no catch-all, an unknown name does not read.
enum class Quality : std::uint8_t { low, medium, high };

// A system tool of the host; names this build does not know read as `unknown`.
enum class SystemPanel : std::uint8_t {
  display_settings,
  taskbar_settings,
  network_adapters,
  network_advanced,
  wifi_settings,
  system_properties,
  device_manager,
  about_system,
  computer_management,
  services,
  event_viewer,
  task_manager,
  disk_management,
  programs_and_features,
  windows_update,
  work_or_school,
  group_policy,
  // The starting value in OpenSystemPanel, so a command built without a panel names no real tool.
  unknown,
};

namespace host_control_cmd {

// Commands without fields are defined by their type alone. Their operator== still has to exist,
// because comparing HostControlCmd values needs it for every alternative.
struct SendCtrlAltDel {
  friend bool operator==(const SendCtrlAltDel&, const SendCtrlAltDel&) = default;
};
struct ForceKeyframe {
  friend bool operator==(const ForceKeyframe&, const ForceKeyframe&) = default;
};
struct LockWorkstation {
  friend bool operator==(const LockWorkstation&, const LockWorkstation&) = default;
};
struct Reboot {
  friend bool operator==(const Reboot&, const Reboot&) = default;
};
// Carries the wanted state rather than a toggle, so repeating the command asks for the same state
// again.
struct SetInputDisabled {
  bool disabled = false;
  friend bool operator==(const SetInputDisabled&, const SetInputDisabled&) = default;
};
struct SetBlackout {
  bool enabled = false;
  friend bool operator==(const SetBlackout&, const SetBlackout&) = default;
};
struct SetWallpaperRemoved {
  bool removed = false;
  friend bool operator==(const SetWallpaperRemoved&, const SetWallpaperRemoved&) = default;
};
// Mind the polarity: the default false asks for the cursor to be hidden, whereas false in
// SetBlackout or SetWallpaperRemoved asks for no change from normal.
struct SetShowHostCursor {
  bool shown = false;
  friend bool operator==(const SetShowHostCursor&, const SetShowHostCursor&) = default;
};
// Without an explicit tier this asks for `low`.
struct SetQuality {
  Quality quality = Quality::low;
  friend bool operator==(const SetQuality&, const SetQuality&) = default;
};
struct SetPaused {
  bool paused = false;
  friend bool operator==(const SetPaused&, const SetPaused&) = default;
};
// 0 x 0 restores the native mode.
struct SetDisplayResolution {
  // Both must be 0 for the special meaning, which is also what a default-constructed command asks
  // for. MonitorInfo::available_modes lists sizes as the same kind of pair.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SetDisplayResolution&, const SetDisplayResolution&) = default;
};
// 0 x 0 means no scaling.
struct SetCaptureScale {
  // A size in whole numbers, not a factor: half of 1920 x 1080 is written as 960 x 540.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SetCaptureScale&, const SetCaptureScale&) = default;
};
// The `id` the host reported in its monitor list.
struct SetMonitor {
  // Pass MonitorInfo::id on unchanged; it is text, not an index into the list.
  std::string id{};
  friend bool operator==(const SetMonitor&, const SetMonitor&) = default;
};
struct LogoffActiveSession {
  friend bool operator==(const LogoffActiveSession&, const LogoffActiveSession&) = default;
};
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
// An unfamiliar panel name still reads as this command with `unknown`, while an unfamiliar tier
// name makes SetQuality fail to read.
struct OpenSystemPanel {
  SystemPanel panel = SystemPanel::unknown;
  friend bool operator==(const OpenSystemPanel&, const OpenSystemPanel&) = default;
};
// Stands for the whole command, unlike SystemPanel::unknown, which leaves the command itself
// recognised.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace host_control_cmd

// Default construction gives SendCtrlAltDel, the first alternative, which is a real command, so
// assign a value before sending. The wire uses names, so the order here matters for that default
// and not for the JSON.
struct HostControlCmd
    : std::variant<host_control_cmd::SendCtrlAltDel, host_control_cmd::ForceKeyframe,
                   host_control_cmd::LockWorkstation, host_control_cmd::Reboot, host_control_cmd::SetInputDisabled,
                   host_control_cmd::SetBlackout, host_control_cmd::SetWallpaperRemoved,
                   host_control_cmd::SetShowHostCursor, host_control_cmd::SetQuality, host_control_cmd::SetPaused,
                   host_control_cmd::SetDisplayResolution, host_control_cmd::SetCaptureScale,
                   host_control_cmd::SetMonitor, host_control_cmd::LogoffActiveSession, host_control_cmd::Shutdown,
                   host_control_cmd::OpenSystemPanel, host_control_cmd::Unknown> {
  using variant::variant;
  using SendCtrlAltDel = host_control_cmd::SendCtrlAltDel;
  using ForceKeyframe = host_control_cmd::ForceKeyframe;
  using LockWorkstation = host_control_cmd::LockWorkstation;
  using Reboot = host_control_cmd::Reboot;
  using SetInputDisabled = host_control_cmd::SetInputDisabled;
  using SetBlackout = host_control_cmd::SetBlackout;
  using SetWallpaperRemoved = host_control_cmd::SetWallpaperRemoved;
  using SetShowHostCursor = host_control_cmd::SetShowHostCursor;
  using SetQuality = host_control_cmd::SetQuality;
  using SetPaused = host_control_cmd::SetPaused;
  using SetDisplayResolution = host_control_cmd::SetDisplayResolution;
  using SetCaptureScale = host_control_cmd::SetCaptureScale;
  using SetMonitor = host_control_cmd::SetMonitor;
  using LogoffActiveSession = host_control_cmd::LogoffActiveSession;
  using Shutdown = host_control_cmd::Shutdown;
  using OpenSystemPanel = host_control_cmd::OpenSystemPanel;
  using Unknown = host_control_cmd::Unknown;
  // SetPaused and SetBlackout are unequal even when both hold true, since the held type is
  // compared before the fields.
  friend bool operator==(const HostControlCmd&, const HostControlCmd&) = default;
};

std::string_view wire_name(Quality v);
// A new enumerator needs a name here as well, or it has no text to travel under.
std::string_view wire_name(SystemPanel v);

bool read_json(JsonDecoder& d, ValueRef v, Quality& out);
void write_json(JsonWriter& w, Quality v);
bool read_json(JsonDecoder& d, ValueRef v, SystemPanel& out);
void write_json(JsonWriter& w, SystemPanel v);
// This one pair covers all commands; the structs in host_control_cmd have no overloads of their
// own.
bool read_json(JsonDecoder& d, ValueRef v, HostControlCmd& out);
void write_json(JsonWriter& w, const HostControlCmd& v);

}  // namespace kestrova::proto
