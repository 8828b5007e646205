/*
 * Pins the JSON of file requests and of the client's stream messages. Values go to text and back
 * through expect_round_trips, while hand-written texts go through expect_decodes with either a
 * rewritten form or an error. The request tests share one list of operations, which is also sent
 * through each message type that can carry a request. The tests also mark where reading is
 * lenient, as with absent optional fields, and where it is strict, as with number ranges and
 * repeated keys.
 */
#include "json_cases.hpp"

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

// Both the plain round trips and the nested ones read this list, so a row added here is tested in
// every wrapper too. An operation with optional fields needs a row with them unset and one with
// them set.
std::vector<RoundTrip<FileOp>> every_file_op() {
  // The numbers sit at the edges of their types: 18446744073709551615 is the largest u64 and would
  // not survive a detour through a double, and 4294967295 is the largest u32. Times are signed, so
  // -86400, one day before the epoch, must keep its sign. An unset optional is written as null,
  // which keeps it apart from a set 0: a download without a resume offset is not the same value as
  // one resumed at 0.
  return {
      {.name = "ListDir", .value = FileOp::ListDir{.path = "/home/u", .show_hidden = false},
       .text = R"({"kind":"ListDir","path":"/home/u","show_hidden":false})"},
      {.name = "GetHomeDir", .value = FileOp::GetHomeDir{}, .text = R"({"kind":"GetHomeDir"})"},
      {.name = "MakeDir", .value = FileOp::MakeDir{.path = "C:\\new"}, .text = R"({"kind":"MakeDir","path":"C:\\new"})"},
      {.name = "StartUpload",
       .value = FileOp::StartUpload{.transfer_id = 18446744073709551615u, .dest_path = "/d/f", .total_size = 5,
                                    .mtime_unix_seconds = -86400, .resume_from_offset = 2},
       .text = R"({"kind":"StartUpload","transfer_id":18446744073709551615,"dest_path":"/d/f","total_size":5,)"
               R"("mtime_unix_seconds":-86400,"resume_from_offset":2})"},
      {.name = "StartUpload from the start", .value = FileOp::StartUpload{.mtime_unix_seconds = INT64_MIN}},
      {.name = "FinalizeUpload", .value = FileOp::FinalizeUpload{.transfer_id = 3}, .text = R"({"kind":"FinalizeUpload","transfer_id":3})"},
      {.name = "StartDownload without resume", .value = FileOp::StartDownload{.transfer_id = 4, .src_path = "/s"},
       .text = R"({"kind":"StartDownload","transfer_id":4,"src_path":"/s","resume_from_offset":null})"},
      {.name = "StartDownload resumed", .value = FileOp::StartDownload{.transfer_id = 4, .src_path = "/s", .resume_from_offset = 0}},
      {.name = "CancelTransfer", .value = FileOp::CancelTransfer{.transfer_id = 0}, .text = R"({"kind":"CancelTransfer","transfer_id":0})"},
      {.name = "CreateClipboardPasteDir", .value = FileOp::CreateClipboardPasteDir{}, .text = R"({"kind":"CreateClipboardPasteDir"})"},
      {.name = "ListDirRecursive without limits", .value = FileOp::ListDirRecursive{.path = "/r", .show_hidden = true},
       .text = R"({"kind":"ListDirRecursive","path":"/r","show_hidden":true,"max_entries":null,"max_depth":null})"},
      {.name = "ListDirRecursive with limits",
       .value = FileOp::ListDirRecursive{.path = "/r", .max_entries = 4294967295u, .max_depth = 0}},
      {.name = "Delete", .value = FileOp::Delete{.paths = {"/a", "/b"}}, .text = R"({"kind":"Delete","paths":["/a","/b"]})"},
      {.name = "Copy", .value = FileOp::Copy{.src_paths = {}, .dest_dir = "/t"}, .text = R"({"kind":"Copy","src_paths":[],"dest_dir":"/t"})"},
  };
}

TEST(FileOpJson, RoundTripsEveryKindOnEveryRoad) {
  test::expect_round_trips(every_file_op());
  // The same request object inside a stream message and inside an input event.
  for (const auto& row : every_file_op()) {
    SCOPED_TRACE(row.name);
    const FileOpRequest req{.request_id = 42, .op = row.value};
    const std::string req_text = to_json(req);
    // The operation is embedded as it is written alone, under its own key. For GetHomeDir the
    // request reads {"request_id":42,"op":{"kind":"GetHomeDir"}}.
    EXPECT_EQ(req_text, R"({"request_id":42,"op":)" + to_json(row.value) + "}");
    test::expect_round_trips<FileOpRequest>({{.name = "request", .value = req}});
    // The request text is reused as the expected inner part, so a wrapper that encoded requests in
    // its own way would fail here. Wrapper and operation both have a key named kind, but at
    // different depths, and the two must not be mixed up.
    test::expect_round_trips<FileStreamClient>(
        {{.name = "stream", .value = FileStreamClient::Request{.req = req}, .text = R"({"kind":"Request","req":)" + req_text + "}"}});
    test::expect_round_trips<InputEvent>(
        {{.name = "input", .value = InputEvent::FileOp{.req = req}, .text = R"({"kind":"FileOp","req":)" + req_text + "}"}});
  }
}

TEST(FileStreamClientJson, RoundTripsEveryCase) {
  using M = FileStreamClient;
  // Byte fields travel as base64 strings. The four bytes 'h', 'i', '!', ff become "aGkh" for the
  // first three and "/w==" for the last. An empty buffer is written as "" and a zero offset as 0;
  // neither key is left out.
  test::expect_round_trips<FileStreamClient>({
      {.name = "Hello", .value = M::Hello{}, .text = R"({"kind":"Hello"})"},
      {.name = "UploadChunk", .value = M::UploadChunk{.transfer_id = 1, .offset = 65536, .bytes = {'h', 'i', '!', 0xff}},
       .text = R"({"kind":"UploadChunk","transfer_id":1,"offset":65536,"bytes":"aGkh/w=="})"},
      {.name = "UploadChunk without bytes", .value = M::UploadChunk{.transfer_id = 1},
       .text = R"({"kind":"UploadChunk","transfer_id":1,"offset":0,"bytes":""})"},
      {.name = "DownloadCredit", .value = M::DownloadCredit{.transfer_id = 2, .bytes = 1048576},
       .text = R"({"kind":"DownloadCredit","transfer_id":2,"bytes":1048576})"},
      {.name = "ClipboardImage", .value = M::ClipboardImage{.png = {1, 2, 3, 4}}, .text = R"({"kind":"ClipboardImage","png":"AQIDBA=="})"},
      {.name = "Unknown", .value = M::Unknown{}, .text = R"({"kind":"Unknown"})"},
  });
}

TEST(FileOpRequestJson, ReadsLenientlyWhereAllowed) {
  // A missing optional reads like null and is written back as null. Keys may come in any order,
  // and the output returns to the fixed one. Keys the operation does not have, such as path on
  // GetHomeDir, are dropped, as is the extra key beside op.
  test::expect_decodes<FileOpRequest>({
      {.name = "resume_from_offset null", .text = R"({"request_id":1,"op":{"kind":"StartDownload","transfer_id":1,"src_path":"/s","resume_from_offset":null}})"},
      {.name = "resume_from_offset missing", .text = R"({"op":{"src_path":"/s","transfer_id":1,"kind":"StartDownload"},"request_id":1})",
       .rewritten = R"({"request_id":1,"op":{"kind":"StartDownload","transfer_id":1,"src_path":"/s","resume_from_offset":null}})"},
      {.name = "max_entries at the top of u32", .text = R"({"request_id":1,"op":{"kind":"ListDirRecursive","path":"/","show_hidden":false,"max_entries":4294967295}})"},
      {.name = "mtime -1", .text = R"({"request_id":1,"op":{"kind":"StartUpload","transfer_id":1,"dest_path":"/d","total_size":0,"mtime_unix_seconds":-1}})"},
      {.name = "GetHomeDir with path", .text = R"({"request_id":0,"op":{"kind":"GetHomeDir","path":"/x"},"extra":1})",
       .rewritten = R"({"request_id":0,"op":{"kind":"GetHomeDir"}})"},
      {.name = "u64 max request id", .text = R"({"request_id":18446744073709551615,"op":{"kind":"GetHomeDir"}})"},
  });
}

TEST(FileOpRequestJson, RefusesMalformedRequests) {
  // Puts the body under op in an otherwise correct request, so the failure comes from the body
  // alone. Rows about the request object itself spell out the full text instead.
  auto op = [](std::string body) { return R"({"request_id":1,"op":)" + body + "}"; };
  // Numbers fail in two ways: an integer outside the range is an invalid value, while a fraction
  // or null is an invalid type. The range rows lie one step past the limit, such as 4294967296 for
  // u32, and the message must repeat the digits even when they exceed u64. The MakeDir row also
  // pins the position: the closing brace of the inner object is the 39th character, which is where
  // the missing path becomes certain. Repeating a key is refused even when both values agree.
  test::expect_decodes<FileOpRequest>({
      {.name = "not an object", .text = "[1,{}]", .error = "invalid type: array, expected struct FileOpRequest"},
      {.name = "op not an object", .text = op(R"("GetHomeDir")"), .error = "expected internally tagged enum FileOp"},
      {.name = "ListDir without show_hidden", .text = op(R"({"kind":"ListDir","path":"/"})"),
       .error = "missing field `show_hidden` in struct variant FileOp::ListDir with 2 elements"},
      {.name = "ListDirRecursive without show_hidden", .text = op(R"({"kind":"ListDirRecursive","path":"/"})"),
       .error = "missing field `show_hidden`"},
      {.name = "MakeDir without path", .text = op(R"({"kind":"MakeDir"})"),
       .error = "missing field `path` in struct variant FileOp::MakeDir with 1 element at line 1 column 39"},
      {.name = "max_entries above u32",
       .text = op(R"({"kind":"ListDirRecursive","path":"/","show_hidden":false,"max_entries":4294967296})"),
       .error = "invalid value: integer `4294967296`, expected u32"},
      {.name = "transfer_id -1", .text = op(R"({"kind":"CancelTransfer","transfer_id":-1})"),
       .error = "invalid value: integer `-1`, expected u64"},
      {.name = "transfer_id 1.5", .text = op(R"({"kind":"CancelTransfer","transfer_id":1.5})"),
       .error = "invalid type: floating point `1.5`, expected u64"},
      {.name = "transfer_id u64 max + 1", .text = op(R"({"kind":"CancelTransfer","transfer_id":18446744073709551616})"),
       .error = "invalid value: integer `18446744073709551616`, expected u64"},
      {.name = "transfer_id null", .text = op(R"({"kind":"CancelTransfer","transfer_id":null})"),
       .error = "invalid type: null, expected u64"},
      {.name = "mtime below i64", .text = op(R"({"kind":"StartUpload","transfer_id":1,"dest_path":"/d","total_size":0,"mtime_unix_seconds":-9223372036854775809})"),
       .error = "invalid value: integer `-9223372036854775809`, expected i64"},
      {.name = "kind in other case", .text = op(R"({"kind":"listdir","path":"/","show_hidden":true})"),
       .error = "unknown variant `listdir`, expected one of `ListDir`, `GetHomeDir`"},
      {.name = "kind not a string", .text = op(R"({"kind":0})"), .error = "invalid type: integer `0`"},
      {.name = "kind twice", .text = op(R"({"kind":"GetHomeDir","kind":"GetHomeDir"})"), .error = "duplicate field `kind`"},
      {.name = "request_id twice", .text = R"({"request_id":1,"request_id":1,"op":{"kind":"GetHomeDir"}})",
       .error = "duplicate field `request_id` in struct FileOpRequest"},
      {.name = "paths not strings", .text = op(R"({"kind":"Delete","paths":[1]})"), .error = "expected a string"},
      {.name = "dest_dir null", .text = op(R"({"kind":"Copy","src_paths":[],"dest_dir":null})"), .error = "invalid type: null"},
  });
  // An unknown kind of stream message reads as Unknown with its other keys dropped, whereas an
  // unknown kind of operation inside a request is an error. Leniency ends once the kind is known:
  // the chunk with "AB==" is refused because of its leftover bits.
  test::expect_decodes<FileStreamClient>({
      {.name = "upload bytes not base64", .text = R"({"kind":"UploadChunk","transfer_id":1,"offset":0,"bytes":"AB=="})",
       .error = "invalid base64: non-zero unused bits"},
      {.name = "unknown kind", .text = R"({"kind":"Goodbye","x":1})", .rewritten = R"({"kind":"Unknown"})"},
  });
}

}  // namespace
}  // namespace kestrova::proto
