#pragma once
// Small records in which the host reports its own state on the primary
// stream: command results, monitors, encoder, lock state, cursor image and
// the files on its clipboard.

#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::proto {

struct HostControlResult {
  std::string cmd{};  // which command this answers, passed on uninterpreted
  std::optional<std::string> error{};  // the host's failure text, if the command failed
  friend bool operator==(const HostControlResult&, const HostControlResult&) = default;
};

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct MonitorInfo {
  std::string id{};  // what set_monitor takes
  std::string name{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
  bool is_selected = false;
  std::vector<DisplayMode> available_modes{};  // may be missing on the wire, never null
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct MonitorList {
  std::vector<MonitorInfo> monitors{};
  friend bool operator==(const MonitorList&, const MonitorList&) = default;
};

struct EncoderInfo {
  std::string backend{};
  bool hardware = false;
  friend bool operator==(const EncoderInfo&, const EncoderInfo&) = default;
};

struct HostLockState {
  bool locked = false;
  friend bool operator==(const HostLockState&, const HostLockState&) = default;
};

// A cursor is at most a few hundred KiB of PNG; a larger one is refused unread.
inline constexpr std::size_t kMaxCursorImageBytes = 1024 * 1024;

struct CursorImage {
  Bytes png{};  // an array of numbers on the wire, not base64; at most kMaxCursorImageBytes
  std::uint16_t hotspot_x = 0;
  std::uint16_t hotspot_y = 0;
  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

// One file on the host's clipboard; the frame carries a bare array of them.
struct ClipboardFileEntry {
  std::string name{};
  std::string path{};
  std::uint64_t size = 0;
  friend bool operator==(const ClipboardFileEntry&, const ClipboardFileEntry&) = default;
};

bool read_json(JsonDecoder& d, ValueRef v, HostControlResult& out);
void write_json(JsonWriter& w, const HostControlResult& v);
bool read_json(JsonDecoder& d, ValueRef v, DisplayMode& out);
void write_json(JsonWriter& w, const DisplayMode& v);
bool read_json(JsonDecoder& d, ValueRef v, MonitorInfo& out);
void write_json(JsonWriter& w, const MonitorInfo& v);
bool read_json(JsonDecoder& d, ValueRef v, MonitorList& out);
void write_json(JsonWriter& w, const MonitorList& v);
bool read_json(JsonDecoder& d, ValueRef v, EncoderInfo& out);
void write_json(JsonWriter& w, const EncoderInfo& v);
bool read_json(JsonDecoder& d, ValueRef v, HostLockState& out);
void write_json(JsonWriter& w, const HostLockState& v);
bool read_json(JsonDecoder& d, ValueRef v, CursorImage& out);
void write_json(JsonWriter& w, const CursorImage& v);
bool read_json(JsonDecoder& d, ValueRef v, ClipboardFileEntry& out);
void write_json(JsonWriter& w, const ClipboardFileEntry& v);

// The clipboard file list as it arrives: a JSON array of entries.
using ClipboardFileList = std::vector<ClipboardFileEntry>;

}  // namespace kestrova::proto
