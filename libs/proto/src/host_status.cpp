/*
 * Maps what the host reports about itself, such as monitors, encoder, lock state, cursor and
 * clipboard files, to JSON and back. Every type here is a plain record: its Describe lists keys
 * and members, and its pair of functions at the end passes that list to read_record and
 * write_record. No tag is written by these descriptions, so the receiver must know from the
 * context which record it holds. Two fields add a marker that changes how the codec treats them.
 */
#include "kestrova/proto/host_status.hpp"

#include "kestrova/proto/record_codec.hpp"

namespace kestrova::proto {

// Names the command and its error in one record, so success and failure share a shape instead of
// being separate cases as in FileOpResult.
template <>
struct Describe<HostControlResult> {
  static constexpr std::string_view name = "HostControlResult";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("cmd", s.cmd);
    f("error", s.error);
  }
};

// Reuses the keys width and height of MonitorInfo, but as a record of its own with its own pair of
// functions.
template <>
struct Describe<DisplayMode> {
  static constexpr std::string_view name = "DisplayMode";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("width", s.width);
    f("height", s.height);
  }
};

template <>
struct Describe<MonitorInfo> {
  static constexpr std::string_view name = "MonitorInfo";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("id", s.id);
    f("name", s.name);
    f("width", s.width);
    f("height", s.height);
    f("is_primary", s.is_primary);
    f("is_selected", s.is_selected);
    // The one field of this record with a marker: defaulted goes to the codec along with the
    // member, and the fields above are passed without it. Dropping it would put this field under
    // the same handling as the others.
    f("available_modes", s.available_modes, defaulted);
  }
};

template <>
struct Describe<MonitorList> {
  static constexpr std::string_view name = "MonitorList";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // The list sits under a key inside an object, so the JSON of a MonitorList is not a bare
    // array.
    f("monitors", s.monitors);
  }
};

template <>
struct Describe<EncoderInfo> {
  static constexpr std::string_view name = "EncoderInfo";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("backend", s.backend);
    f("hardware", s.hardware);
  }
};

template <>
struct Describe<HostLockState> {
  static constexpr std::string_view name = "HostLockState";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("locked", s.locked);
  }
};

template <>
struct Describe<CursorImage> {
  static constexpr std::string_view name = "CursorImage";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // The limit is a template argument, fixed at compile time, and applies to this field alone.
    // The marker here is at_most and not as_base64, which the png of ClipboardImage has, so the
    // two image fields are not described alike.
    f("png", s.png, at_most<kMaxCursorImageBytes>);
    f("hotspot_x", s.hotspot_x);
    f("hotspot_y", s.hotspot_y);
  }
};

template <>
struct Describe<ClipboardFileEntry> {
  static constexpr std::string_view name = "ClipboardFileEntry";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("name", s.name);
    f("path", s.path);
    // Has a size but no kind or time, so this record cannot replace a DirEntry although both have
    // a name.
    f("size", s.size);
  }
};

// Each record needs both overloads, and reading and writing draw on the same description, so a
// field added to fields() takes effect in both directions at once. The result of read_record is
// returned as it is; a caller has to check it before using out.
bool read_json(JsonDecoder& d, ValueRef v, HostControlResult& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const HostControlResult& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, DisplayMode& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const DisplayMode& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, MonitorInfo& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const MonitorInfo& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, MonitorList& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const MonitorList& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, EncoderInfo& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const EncoderInfo& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, HostLockState& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const HostLockState& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, CursorImage& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const CursorImage& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, ClipboardFileEntry& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const ClipboardFileEntry& v) { write_record(w, v); }

}  // namespace kestrova::proto
