/*
 * Describes client messages as variants of plain structs, so the type held is the kind of message.
 * A FileOp is wrapped in a FileOpRequest, which travels either as FileStreamClient::Request or
 * inside input_event::FileOp. File data takes a separate path: UploadChunk and DownloadCredit sit
 * directly in FileStreamClient, without a request_id, and are matched to their transfer by
 * transfer_id. The JSON overloads take FileOp, FileOpRequest and FileStreamClient; the
 * alternatives are read and written through those.
 */
#pragma once
// What the viewer sends on the file-operation stream: FileStreamClient
// messages, and FileOpRequest with its FileOp (also carried by input events
// and read from the page's file commands).

#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::proto {

namespace file_op {

struct ListDir {
  std::string path{};
  bool show_hidden = false;
  friend bool operator==(const ListDir&, const ListDir&) = default;
};
struct GetHomeDir {
  friend bool operator==(const GetHomeDir&, const GetHomeDir&) = default;
};
struct MakeDir {
  std::string path{};
  friend bool operator==(const MakeDir&, const MakeDir&) = default;
};
struct StartUpload {
  std::uint64_t transfer_id = 0;
  std::string dest_path{};
  std::uint64_t total_size = 0;
  // Signed, so times before 1970 fit: -86400 is the start of 31 December 1969 in UTC.
  std::int64_t mtime_unix_seconds = 0;
  // Unset and 0 are distinct and compare unequal; code that copies this must not flatten one into
  // the other.
  std::optional<std::uint64_t> resume_from_offset{};
  friend bool operator==(const StartUpload&, const StartUpload&) = default;
};
// Ends an upload explicitly, since UploadChunk, unlike DownloadChunk, has no eof flag.
struct FinalizeUpload {
  std::uint64_t transfer_id = 0;
  friend bool operator==(const FinalizeUpload&, const FinalizeUpload&) = default;
};
struct StartDownload {
  std::uint64_t transfer_id = 0;
  std::string src_path{};
  std::optional<std::uint64_t> resume_from_offset{};
  friend bool operator==(const StartDownload&, const StartDownload&) = default;
};
// Names no direction, so transfer_id alone must tell this transfer apart from other uploads and
// downloads.
struct CancelTransfer {
  std::uint64_t transfer_id = 0;
  friend bool operator==(const CancelTransfer&, const CancelTransfer&) = default;
};
struct CreateClipboardPasteDir {
  friend bool operator==(const CreateClipboardPasteDir&, const CreateClipboardPasteDir&) = default;
};
struct ListDirRecursive {
  std::string path{};
  bool show_hidden = false;
  std::optional<std::uint32_t> max_entries{};
  std::optional<std::uint32_t> max_depth{};
  friend bool operator==(const ListDirRecursive&, const ListDirRecursive&) = default;
};
struct Delete {
  std::vector<std::string> paths{};
  friend bool operator==(const Delete&, const Delete&) = default;
};
// Several sources share one dest_dir, and the Copied result answers with a single count, not an
// outcome per path.
struct Copy {
  std::vector<std::string> src_paths{};
  std::string dest_dir{};
  friend bool operator==(const Copy&, const Copy&) = default;
};

}  // namespace file_op

// One operation on the host's files; no catch-all, an unknown kind does not read.
struct FileOp : std::variant<file_op::ListDir, file_op::GetHomeDir, file_op::MakeDir, file_op::StartUpload,
                             file_op::FinalizeUpload, file_op::StartDownload, file_op::CancelTransfer,
                             file_op::CreateClipboardPasteDir, file_op::ListDirRecursive, file_op::Delete,
                             file_op::Copy> {
  using variant::variant;
  using ListDir = file_op::ListDir;
  using GetHomeDir = file_op::GetHomeDir;
  using MakeDir = file_op::MakeDir;
  using StartUpload = file_op::StartUpload;
  using FinalizeUpload = file_op::FinalizeUpload;
  using StartDownload = file_op::StartDownload;
  using CancelTransfer = file_op::CancelTransfer;
  using CreateClipboardPasteDir = file_op::CreateClipboardPasteDir;
  using ListDirRecursive = file_op::ListDirRecursive;
  using Delete = file_op::Delete;
  using Copy = file_op::Copy;
  // Compares the held type first and then its fields, so FinalizeUpload and CancelTransfer are
  // unequal even if both carry transfer_id 7. It relies on each alternative having its own
  // operator==.
  friend bool operator==(const FileOp&, const FileOp&) = default;
};

struct FileOpRequest {
  // Chosen by the requester; the host repeats it in the matching response.
  std::uint64_t request_id = 0;
  // Starts as ListDir with an empty path, the variant's first alternative, so set it before
  // sending.
  FileOp op{};
  friend bool operator==(const FileOpRequest&, const FileOpRequest&) = default;
};

namespace file_stream_client {

// Opens the stream; always its first message.
struct Hello {
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Request {
  FileOpRequest req{};
  friend bool operator==(const Request&, const Request&) = default;
};
// Base64 makes the payload about a third longer: 3000 bytes become (3000 + 2) / 3 * 4 = 4000
// characters.
struct UploadChunk {
  std::uint64_t transfer_id = 0;
  std::uint64_t offset = 0;
  Bytes bytes{};  // base64 on the wire
  friend bool operator==(const UploadChunk&, const UploadChunk&) = default;
};
// Lets the host send `bytes` more bytes of the download.
struct DownloadCredit {
  std::uint64_t transfer_id = 0;
  // An increment, not a position: two credits of 65536 allow 131072 bytes together.
  std::uint64_t bytes = 0;
  friend bool operator==(const DownloadCredit&, const DownloadCredit&) = default;
};
struct ClipboardImage {
  Bytes png{};  // base64 on the wire
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};
// Has no fields, so the kind and content of a message held as this are lost and cannot be written
// back.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace file_stream_client

struct FileStreamClient
    : std::variant<file_stream_client::Hello, file_stream_client::Request, file_stream_client::UploadChunk,
                   file_stream_client::DownloadCredit, file_stream_client::ClipboardImage,
                   file_stream_client::Unknown> {
  using variant::variant;
  using Hello = file_stream_client::Hello;
  using Request = file_stream_client::Request;
  using UploadChunk = file_stream_client::UploadChunk;
  using DownloadCredit = file_stream_client::DownloadCredit;
  using ClipboardImage = file_stream_client::ClipboardImage;
  using Unknown = file_stream_client::Unknown;
  friend bool operator==(const FileStreamClient&, const FileStreamClient&) = default;
};

// The JsonReadable concept in json.hpp requires exactly bool as the return type; another type
// would shut these overloads out of from_json.
bool read_json(JsonDecoder& d, ValueRef v, FileOp& out);
void write_json(JsonWriter& w, const FileOp& v);
bool read_json(JsonDecoder& d, ValueRef v, FileOpRequest& out);
void write_json(JsonWriter& w, const FileOpRequest& v);
bool read_json(JsonDecoder& d, ValueRef v, FileStreamClient& out);
void write_json(JsonWriter& w, const FileStreamClient& v);

}  // namespace kestrova::proto
