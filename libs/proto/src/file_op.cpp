/*
 * Maps file requests and the client side of the file stream to JSON and back. Each Describe gives
 * a type's wire name and, for a record or case, a fields() that pairs JSON keys with members. The
 * functions at the end pass these descriptions to the shared codec, as tagged types for FileOp and
 * FileStreamClient and as a plain record for FileOpRequest. The single cases get no read_json of
 * their own; they are reached through the tagged type they belong to.
 */
#include "kestrova/proto/file_op.hpp"

#include "kestrova/proto/record_codec.hpp"

namespace kestrova::proto {

// The case name travels under the key given by tag. With catch_all false, FileOp has no Unknown
// case among its descriptions, unlike FileStreamClient below.
template <>
struct Describe<FileOp> {
  static constexpr std::string_view name = "FileOp";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = false;
};

template <>
struct Describe<file_op::ListDir> {
  static constexpr std::string_view name = "ListDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
    f("show_hidden", s.show_hidden);
  }
};

// A case without members derives from NoFields instead of listing any, so its name is all it has
// to convey.
template <>
struct Describe<file_op::GetHomeDir> : NoFields {
  static constexpr std::string_view name = "GetHomeDir";
};

template <>
struct Describe<file_op::MakeDir> {
  static constexpr std::string_view name = "MakeDir";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
  }
};

template <>
struct Describe<file_op::StartUpload> {
  static constexpr std::string_view name = "StartUpload";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    f("dest_path", s.dest_path);
    f("total_size", s.total_size);
    f("mtime_unix_seconds", s.mtime_unix_seconds);
    f("resume_from_offset", s.resume_from_offset);
  }
};

template <>
struct Describe<file_op::FinalizeUpload> {
  static constexpr std::string_view name = "FinalizeUpload";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
  }
};

// Has no size or time, unlike StartUpload: for a download those two keys are in the
// DownloadStarted result.
template <>
struct Describe<file_op::StartDownload> {
  static constexpr std::string_view name = "StartDownload";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    f("src_path", s.src_path);
    f("resume_from_offset", s.resume_from_offset);
  }
};

template <>
struct Describe<file_op::CancelTransfer> {
  static constexpr std::string_view name = "CancelTransfer";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
  }
};

template <>
struct Describe<file_op::CreateClipboardPasteDir> : NoFields {
  static constexpr std::string_view name = "CreateClipboardPasteDir";
};

template <>
struct Describe<file_op::ListDirRecursive> {
  static constexpr std::string_view name = "ListDirRecursive";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("path", s.path);
    f("show_hidden", s.show_hidden);
    f("max_entries", s.max_entries);
    f("max_depth", s.max_depth);
  }
};

template <>
struct Describe<file_op::Delete> {
  static constexpr std::string_view name = "Delete";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("paths", s.paths);
  }
};

template <>
struct Describe<file_op::Copy> {
  static constexpr std::string_view name = "Copy";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("src_paths", s.src_paths);
    f("dest_dir", s.dest_dir);
  }
};

template <>
struct Describe<FileOpRequest> {
  static constexpr std::string_view name = "FileOpRequest";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("request_id", s.request_id);
    f("op", s.op);
  }
};

// catch_all is true here and goes together with the Unknown case described below; the two should
// be changed together.
template <>
struct Describe<FileStreamClient> {
  static constexpr std::string_view name = "FileStreamClient";
  static constexpr std::string_view tag = "kind";
  static constexpr bool catch_all = true;
};

template <>
struct Describe<file_stream_client::Hello> : NoFields {
  static constexpr std::string_view name = "Hello";
};

template <>
struct Describe<file_stream_client::Request> {
  static constexpr std::string_view name = "Request";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("req", s.req);
  }
};

template <>
struct Describe<file_stream_client::UploadChunk> {
  static constexpr std::string_view name = "UploadChunk";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    f("offset", s.offset);
    // The marker tells the codec to carry the raw bytes as base64 text, since arbitrary bytes are
    // not valid inside a JSON string.
    f("bytes", s.bytes, as_base64);
  }
};

template <>
struct Describe<file_stream_client::DownloadCredit> {
  static constexpr std::string_view name = "DownloadCredit";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("transfer_id", s.transfer_id);
    // Same key as in UploadChunk but without as_base64, so this member is coded by its own type.
    f("bytes", s.bytes);
  }
};

template <>
struct Describe<file_stream_client::ClipboardImage> {
  static constexpr std::string_view name = "ClipboardImage";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("png", s.png, as_base64);
  }
};

template <>
struct Describe<file_stream_client::Unknown> : NoFields {
  static constexpr std::string_view name = "Unknown";
};

// These calls instantiate the codec templates, so the descriptions must stand above them: a
// Describe specialised after its first use makes the program ill-formed. The bool is the codec's
// own answer, passed on unchanged.
bool read_json(JsonDecoder& d, ValueRef v, FileOp& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const FileOp& v) { write_tagged(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileOpRequest& out) { return read_record(d, v, out); }
void write_json(JsonWriter& w, const FileOpRequest& v) { write_record(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, FileStreamClient& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const FileStreamClient& v) { write_tagged(w, v); }

}  // namespace kestrova::proto
