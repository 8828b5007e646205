/*
 * Maps the results of file operations, the directory entries in them and the server side of the
 * file stream to JSON and back. Three shapes occur: enums described by a table of names, records
 * described by fields(), and tagged types whose cases are records told apart by a name under
 * "kind". The read_json and write_json overloads at the end choose the codec routine for each
 * shape. The data nests: a FileOpResponse holds a result, whose cases hold entries, codes or plain
 * values.
 */
#include "kestrova/proto/file_result.hpp"

#include "kestrova/proto/record_codec.hpp"

#include <array>

namespace kestrova::proto {

template <>
struct Describe<DirEntryKind> {
  static constexpr std::string_view name = "DirEntryKind";
  // The names must stand in the order of the enumerators, as the table holds no other link to
  // them. Swapping two entries would still compile and change the meaning of the JSON.
  static constexpr std::array<std::string_view, 4> names = {"File", "Directory", "Symlink", "Other"};
  static constexpr bool catch_all = false;
};

template <>
struct Describe<FileOpErrorCode> {
  static constexpr std::string_view name = "FileOpErrorCode";
  // The size is written out by hand. An initializer with fewer names than that still compiles and
  // leaves empty names at the end, so the count and the list must change together.
  static constexpr std::array<std::string_view, 5> names = {"NotFound", "PermissionDenied", "AlreadyExists",
                                                            "NotADirectory", "Other"};
  static constexpr bool catch_all = false;
};

// A result is not found by the name of its operation. ListDir, GetHomeDir, MakeDir and
// ListDirRecursive are named alike on both sides, but StartUpload has UploadStarted, Delete has
// Deleted and Copy has Copied.
template <>
struct Describe<FileOpResult> {
  static constexpr std::string_view name = "FileOpResult";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = false;
};

// Differs from FileOpResult in catch_all: here it is true and an Unknown case is described, so the
// stream has a case for a kind outside the list while the result type has none.
template <>
struct Describe<FileStreamServer> {
  static constexpr std::string_view name = "FileStreamServer";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = true;
};

template <>
struct Describe<file_op_result::ListDir> {
  static constexpr std::string_view name = "ListDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
    f("entries", s.entries);
  }
};

// GetHomeDir and MakeDir both consist of a single "path", so only the name under "kind" tells them
// apart.
template <>
struct Describe<file_op_result::GetHomeDir> {
  static constexpr std::string_view name = "GetHomeDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
  }
};

template <>
struct Describe<file_op_result::MakeDir> {
  static constexpr std::string_view name = "MakeDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
  }
};

template <>
struct Describe<file_op_result::UploadStarted> {
  static constexpr std::string_view name = "UploadStarted";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    // Named resume_offset here but resume_from_offset in StartUpload; the two keys are not
    // interchangeable.
    f("resume_offset", s.resume_offset);
  }
};

template <>
struct Describe<file_op_result::UploadFinalized> {
  static constexpr std::string_view name = "UploadFinalized";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
  }
};

template <>
struct Describe<file_op_result::DownloadStarted> {
  static constexpr std::string_view name = "DownloadStarted";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    // This key and the next are spelled as in StartUpload, where the client supplies them.
    f("total_size", s.total_size);
    f("mtime_unix_seconds", s.mtime_unix_seconds);
  }
};

template <>
struct Describe<file_op_result::Cancelled> {
  static constexpr std::string_view name = "Cancelled";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
  }
};

template <>
struct Describe<file_op_result::ClipboardPasteDir> {
  static constexpr std::string_view name = "ClipboardPasteDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("dir", s.dir);
  }
};

template <>
struct Describe<file_op_result::ListDirRecursive> {
  static constexpr std::string_view name = "ListDirRecursive";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
    f("entries", s.entries);
    // Sets this result apart from the plain ListDir, whose request has no max_entries or max_depth
    // to cut a listing short.
    f("truncated", s.truncated);
  }
};

// Deleted and Copied report a count alone, not the paths that were passed in the request.
template <>
struct Describe<file_op_result::Deleted> {
  static constexpr std::string_view name = "Deleted";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("count", s.count);
  }
};

template <>
struct Describe<file_op_result::Copied> {
  static constexpr std::string_view name = "Copied";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("count", s.count);
  }
};

// A failed operation is one more case of the result, so it travels in the same FileOpResponse as a
// success and keeps its request_id.
template <>
struct Describe<file_op_result::Error> {
  static constexpr std::string_view name = "Error";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("code", s.code);
    f("message", s.message);
  }
};

template <>
struct Describe<file_stream_server::Hello> : NoFields {
  static constexpr std::string_view name = "Hello";
};

template <>
struct Describe<file_stream_server::Response> {
  static constexpr std::string_view name = "Response";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("resp", s.resp);
  }
};

template <>
struct Describe<file_stream_server::UploadAck> {
  static constexpr std::string_view name = "UploadAck";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    // UploadAck has a position but no data, whereas DownloadChunk below has offset and bytes
    // together.
    f("written_through", s.written_through);
  }
};

template <>
struct Describe<file_stream_server::DownloadChunk> {
  static constexpr std::string_view name = "DownloadChunk";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    f("offset", s.offset);
    // Marked as in UploadChunk, so file content has the same base64 form in both directions.
    f("bytes", s.bytes, as_base64);
    f("eof", s.eof);
  }
};

template <>
struct Describe<file_stream_server::Pressure> {
  static constexpr std::string_view name = "Pressure";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("level", s.level);
  }
};

template <>
struct Describe<file_stream_server::Unknown> : NoFields {
  static constexpr std::string_view name = "Unknown";
};

template <>
struct Describe<DirEntry> {
  static constexpr std::string_view name = "DirEntry";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("name", s.name);
    // An ordinary field that happens to share its key with the tag of the tagged types; DirEntry
    // itself is read as a record.
    f("kind", s.kind);
    f("size", s.size);
    f("modified_unix_seconds", s.modified_unix_seconds);
    f("is_hidden", s.is_hidden);
    f("is_readonly", s.is_readonly);
  }
};

// Same as DirEntry except that rel_path takes the place of name. The other five keys are repeated
// by hand, so a change to one of them has to be made in both lists.
template <>
struct Describe<RecursiveDirEntry> {
  static constexpr std::string_view name = "RecursiveDirEntry";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("rel_path", s.rel_path);
    f("kind", s.kind);
    f("size", s.size);
    f("modified_unix_seconds", s.modified_unix_seconds);
    f("is_hidden", s.is_hidden);
    f("is_readonly", s.is_readonly);
  }
};

template <>
struct Describe<FileOpResponse> {
  static constexpr std::string_view name = "FileOpResponse";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // The same key as in FileOpRequest, which lets a response be matched to its request.
    f("request_id", s.request_id);
    f("result", s.result);
  }
};

// Uses the same name table as the codec, so text taken from here agrees with what write_json
// emits.
std::string_view wire_name(DirEntryKind v) { return plain_enum_name(v); }
std::string_view wire_name(FileOpErrorCode v) { return plain_enum_name(v); }

bool read_json(JsonDecoder& d, ValueRef v, DirEntryKind& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, DirEntryKind v) { write_plain_enum(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileOpErrorCode& out) { return read_plain_enum(d, v, out); }
void write_json(JsonWriter& w, FileOpErrorCode v) { write_plain_enum(w, v); }
// Entries get overloads of their own because they are records in their own right, not cases of a
// tagged type.
bool read_json(JsonDecoder& d, ValueRef v, DirEntry& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const DirEntry& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, RecursiveDirEntry& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const RecursiveDirEntry& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileOpResult& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const FileOpResult& v) { write_tagged(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileOpResponse& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const FileOpResponse& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileStreamServer& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const FileStreamServer& v) { write_tagged(w, v); }

}  // namespace kestrova::proto
