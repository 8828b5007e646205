/*
 * Pairs each answer with its request by number: a FileOpResult sits in a FileOpResponse, whose
 * request_id repeats that of the FileOpRequest, and the response travels as
 * FileStreamServer::Response. UploadAck and DownloadChunk bypass that path and carry only a
 * transfer_id. Failure is one more alternative of FileOpResult, so code must check which type is
 * held before using a result. Several structs share names with those in file_op.hpp, such as
 * ListDir, and are told apart by their namespace.
 */
#pragma once
// What the host sends on the file-operation stream: FileStreamServer
// messages with responses, upload acknowledgements, download data and
// pressure, and the records of a listing.

#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::proto {

// No catch-all: an unknown name does not read.
enum class DirEntryKind : std::uint8_t { File, Directory, Symlink, Other };
// `Other` is an ordinary code with its own enumerator, and it is what an Error holds until a code
// is set.
enum class FileOpErrorCode : std::uint8_t { NotFound, PermissionDenied, AlreadyExists, NotADirectory, Other };

// Holds just the entry's name; the directory it belongs to is in the `path` of the enclosing
// ListDir.
struct DirEntry {
  std::string name{};
  DirEntryKind kind = DirEntryKind::File;
  std::uint64_t size = 0;
  std::int64_t modified_unix_seconds = 0;
  bool is_hidden = false;
  bool is_readonly = false;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Has the fields of DirEntry, with rel_path in place of name. The two types share no base, so a
// field meant for both must be added to each.
struct RecursiveDirEntry {
  std::string rel_path{};  // relative to the listed root
  DirEntryKind kind = DirEntryKind::File;
  std::uint64_t size = 0;
  std::int64_t modified_unix_seconds = 0;
  bool is_hidden = false;
  bool is_readonly = false;
  friend bool operator==(const RecursiveDirEntry&, const RecursiveDirEntry&) = default;
};

namespace file_op_result {

// An empty `entries` is a valid answer for a directory with nothing to list; failure is reported
// as Error instead.
struct ListDir {
  std::string path{};
  std::vector<DirEntry> entries{};
  friend bool operator==(const ListDir&, const ListDir&) = default;
};
struct GetHomeDir {
  std::string path{};
  friend bool operator==(const GetHomeDir&, const GetHomeDir&) = default;
};
struct MakeDir {
  std::string path{};
  friend bool operator==(const MakeDir&, const MakeDir&) = default;
};
// StartUpload may leave its resume offset unset, but here resume_offset holds a number in every
// case, 0 included.
struct UploadStarted {
  std::uint64_t transfer_id = 0;
  std::uint64_t resume_offset = 0;
  friend bool operator==(const UploadStarted&, const UploadStarted&) = default;
};
struct UploadFinalized {
  std::uint64_t transfer_id = 0;
  friend bool operator==(const UploadFinalized&, const UploadFinalized&) = default;
};
// Supplies the size and modification time that StartDownload does not carry. It has no offset, so
// the position of the data comes from each DownloadChunk.
struct DownloadStarted {
  std::uint64_t transfer_id = 0;
  std::uint64_t total_size = 0;
  std::int64_t mtime_unix_seconds = 0;
  friend bool operator==(const DownloadStarted&, const DownloadStarted&) = default;
};
struct Cancelled {
  std::uint64_t transfer_id = 0;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct ClipboardPasteDir {
  std::string dir{};
  friend bool operator==(const ClipboardPasteDir&, const ClipboardPasteDir&) = default;
};
// The tree comes as one flat list; nesting shows only in each entry's rel_path.
struct ListDirRecursive {
  std::string path{};
  std::vector<RecursiveDirEntry> entries{};
  // Check this before treating `entries` as the whole tree, because the list itself looks the same
  // either way.
  bool truncated = false;
  friend bool operator==(const ListDirRecursive&, const ListDirRecursive&) = default;
};
struct Deleted {
  std::uint64_t count = 0;
  friend bool operator==(const Deleted&, const Deleted&) = default;
};
struct Copied {
  std::uint64_t count = 0;
  friend bool operator==(const Copied&, const Copied&) = default;
};
// Branch on `code` and show `message`. Neither says which request failed; that is known from the
// request_id of the enclosing FileOpResponse.
struct Error {
  FileOpErrorCode code = FileOpErrorCode::Other;
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace file_op_result

// The outcome of one request; no catch-all, an unknown kind does not read.
struct FileOpResult
    : std::variant<file_op_result::ListDir, file_op_result::GetHomeDir, file_op_result::MakeDir,
                   file_op_result::UploadStarted, file_op_result::UploadFinalized, file_op_result::DownloadStarted,
                   file_op_result::Cancelled, file_op_result::ClipboardPasteDir, file_op_result::ListDirRecursive,
                   file_op_result::Deleted, file_op_result::Copied, file_op_result::Error> {
  using variant::variant;
  using ListDir = file_op_result::ListDir;
  using GetHomeDir = file_op_result::GetHomeDir;
  using MakeDir = file_op_result::MakeDir;
  using UploadStarted = file_op_result::UploadStarted;
  using UploadFinalized = file_op_result::UploadFinalized;
  using DownloadStarted = file_op_result::DownloadStarted;
  using Cancelled = file_op_result::Cancelled;
  using ClipboardPasteDir = file_op_result::ClipboardPasteDir;
  using ListDirRecursive = file_op_result::ListDirRecursive;
  using Deleted = file_op_result::Deleted;
  using Copied = file_op_result::Copied;
  using Error = file_op_result::Error;
  // Results of different kinds are unequal even with equal contents: Deleted with count 3 does not
  // match Copied with count 3.
  friend bool operator==(const FileOpResult&, const FileOpResult&) = default;
};

struct FileOpResponse {
  std::uint64_t request_id = 0;  // of the request this answers
  // Starts as an empty ListDir, which reads like a successful listing, so a response must be given
  // its real result.
  FileOpResult result{};
  friend bool operator==(const FileOpResponse&, const FileOpResponse&) = default;
};

namespace file_stream_server {

struct Hello {
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Response {
  FileOpResponse resp{};
  friend bool operator==(const Response&, const Response&) = default;
};
// The host has written the upload up to byte offset `written_through`.
struct UploadAck {
  std::uint64_t transfer_id = 0;
  // A cumulative position, unlike the increments in DownloadCredit, so a later acknowledgement
  // also covers what earlier ones reported.
  std::uint64_t written_through = 0;
  friend bool operator==(const UploadAck&, const UploadAck&) = default;
};
struct DownloadChunk {
  std::uint64_t transfer_id = 0;
  std::uint64_t offset = 0;
  Bytes bytes{};  // base64 on the wire
  // Kept apart from the data, so a chunk with no bytes can still mark the end, as for an empty
  // file.
  bool eof = false;
  friend bool operator==(const DownloadChunk&, const DownloadChunk&) = default;
};
// Carries no transfer_id, so it cannot be aimed at a single transfer.
struct Pressure {
  std::uint8_t level = 0;
  friend bool operator==(const Pressure&, const Pressure&) = default;
};
// Keeps no trace of the message it stands for, so a receiver can do little more than skip it.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace file_stream_server

// Default construction gives Hello, the first alternative; moving another type to the front would
// change that.
struct FileStreamServer
    : std::variant<file_stream_server::Hello, file_stream_server::Response, file_stream_server::UploadAck,
                   file_stream_server::DownloadChunk, file_stream_server::Pressure, file_stream_server::Unknown> {
  using variant::variant;
  using Hello = file_stream_server::Hello;
  using Response = file_stream_server::Response;
  using UploadAck = file_stream_server::UploadAck;
  using DownloadChunk = file_stream_server::DownloadChunk;
  using Pressure = file_stream_server::Pressure;
  using Unknown = file_stream_server::Unknown;
  friend bool operator==(const FileStreamServer&, const FileStreamServer&) = default;
};

// Both enums have an enumerator `Other`, but they are scoped, so the argument's type picks the
// right overload.
std::string_view wire_name(DirEntryKind v);
std::string_view wire_name(FileOpErrorCode v);

bool read_json(JsonDecoder& d, ValueRef v, DirEntryKind& out);
void write_json(JsonWriter& w, DirEntryKind v);
bool read_json(JsonDecoder& d, ValueRef v, FileOpErrorCode& out);
void write_json(JsonWriter& w, FileOpErrorCode v);
// The record overloads build on the enum ones in meaning: a DirEntry whose kind has an unknown
// name has no value to fall back on.
bool read_json(JsonDecoder& d, ValueRef v, DirEntry& out);
void write_json(JsonWriter& w, const DirEntry& v);
bool read_json(JsonDecoder& d, ValueRef v, RecursiveDirEntry& out);
void write_json(JsonWriter& w, const RecursiveDirEntry& v);
bool read_json(JsonDecoder& d, ValueRef v, FileOpResult& out);
void write_json(JsonWriter& w, const FileOpResult& v);
bool read_json(JsonDecoder& d, ValueRef v, FileOpResponse& out);
void write_json(JsonWriter& w, const FileOpResponse& v);
bool read_json(JsonDecoder& d, ValueRef v, FileStreamServer& out);
void write_json(JsonWriter& w, const FileStreamServer& v);

}  // namespace kestrova::proto
