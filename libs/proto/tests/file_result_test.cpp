/*
 * Pins the JSON of what the server sends: stream messages, the results inside a Response, and the
 * directory entries inside a result. Values are checked in round trips, and hand-written texts are
 * checked for a rewritten form or an error. Two helpers nest a fragment inside a full message, so
 * that deep errors are tested through the outermost decoder. Unknown names are tolerated only for
 * the kind of the outermost message; results, error codes and entry kinds are closed sets.
 */
#include "json_cases.hpp"

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

// Paired with kFileText, which must be changed along with it. The time of -1 and the differing
// flags would expose a lost sign or two swapped booleans.
const DirEntry kFile{.name = "a.txt", .kind = DirEntryKind::File, .size = 12, .modified_unix_seconds = -1,
                     .is_hidden = false, .is_readonly = true};
constexpr const char* kFileText =
    R"({"name":"a.txt","kind":"File","size":12,"modified_unix_seconds":-1,"is_hidden":false,"is_readonly":true})";

TEST(FileStreamServerJson, RoundTripsEveryCase) {
  using M = FileStreamServer;
  // Fields left at their defaults are still written, as the empty chunk shows with offset 0, empty
  // bytes and eof false. The limits of the types must pass unchanged: 18446744073709551615 for a
  // u64 and 255 for the one-byte level. The bytes of "foob" encode as "Zm9v" for three of them and
  // "Yg==" for the remaining one.
  test::expect_round_trips<FileStreamServer>({
      {.name = "Hello", .value = M::Hello{}, .text = R"({"kind":"Hello"})"},
      {.name = "Response", .value = M::Response{.resp = {.request_id = 9, .result = FileOpResult::Deleted{.count = 2}}},
       .text = R"({"kind":"Response","resp":{"request_id":9,"result":{"kind":"Deleted","count":2}}})"},
      {.name = "UploadAck", .value = M::UploadAck{.transfer_id = 1, .written_through = 18446744073709551615u},
       .text = R"({"kind":"UploadAck","transfer_id":1,"written_through":18446744073709551615})"},
      {.name = "DownloadChunk", .value = M::DownloadChunk{.transfer_id = 3, .offset = 8, .bytes = {'f', 'o', 'o', 'b'}, .eof = true},
       .text = R"({"kind":"DownloadChunk","transfer_id":3,"offset":8,"bytes":"Zm9vYg==","eof":true})"},
      {.name = "DownloadChunk empty", .value = M::DownloadChunk{.transfer_id = 3},
       .text = R"({"kind":"DownloadChunk","transfer_id":3,"offset":0,"bytes":"","eof":false})"},
      {.name = "Pressure", .value = M::Pressure{.level = 255}, .text = R"({"kind":"Pressure","level":255})"},
      {.name = "Unknown", .value = M::Unknown{}, .text = R"({"kind":"Unknown"})"},
  });
}

TEST(FileOpResultJson, RoundTripsEveryKind) {
  using R = FileOpResult;
  // The second entry of the first row sets only a name and a kind, so its text shows the defaults
  // an entry is written with: zero size, zero time and both flags false. Rows without text give no
  // wire form to compare with; for several kinds the exact spelling is therefore pinned nowhere in
  // this table.
  std::vector<RoundTrip<FileOpResult>> rows = {
      {.name = "ListDir", .value = R::ListDir{.path = "/", .entries = {kFile, {.name = "d", .kind = DirEntryKind::Directory}}},
       .text = R"({"kind":"ListDir","path":"/","entries":[)" + std::string(kFileText) +
               R"(,{"name":"d","kind":"Directory","size":0,"modified_unix_seconds":0,"is_hidden":false,"is_readonly":false}]})"},
      {.name = "ListDir empty", .value = R::ListDir{.path = "/e"}, .text = R"({"kind":"ListDir","path":"/e","entries":[]})"},
      {.name = "GetHomeDir", .value = R::GetHomeDir{.path = "/home/u"}},
      {.name = "MakeDir", .value = R::MakeDir{.path = "/n"}},
      {.name = "UploadStarted", .value = R::UploadStarted{.transfer_id = 1, .resume_offset = 100}},
      {.name = "UploadFinalized", .value = R::UploadFinalized{.transfer_id = 1}},
      {.name = "DownloadStarted", .value = R::DownloadStarted{.transfer_id = 1, .total_size = 5, .mtime_unix_seconds = INT64_MAX},
       .text = R"({"kind":"DownloadStarted","transfer_id":1,"total_size":5,"mtime_unix_seconds":9223372036854775807})"},
      {.name = "Cancelled", .value = R::Cancelled{.transfer_id = 1}},
      {.name = "ClipboardPasteDir", .value = R::ClipboardPasteDir{.dir = "/tmp/paste"}},
      {.name = "ListDirRecursive",
       .value = R::ListDirRecursive{.path = "/r", .entries = {{.rel_path = "x/y", .kind = DirEntryKind::Symlink, .size = 1}}, .truncated = true},
       .text = R"({"kind":"ListDirRecursive","path":"/r","entries":[{"rel_path":"x/y","kind":"Symlink","size":1,)"
               R"("modified_unix_seconds":0,"is_hidden":false,"is_readonly":false}],"truncated":true})"},
      {.name = "Deleted", .value = R::Deleted{.count = 0}},
      {.name = "Copied", .value = R::Copied{.count = 3}, .text = R"({"kind":"Copied","count":3})"},
  };
  // The codes are listed by hand, so a new one gets no round trip until it is added here.
  for (auto code : {FileOpErrorCode::NotFound, FileOpErrorCode::PermissionDenied, FileOpErrorCode::AlreadyExists,
                    FileOpErrorCode::NotADirectory, FileOpErrorCode::Other}) {
    rows.push_back({.name = "Error", .value = R::Error{.code = code, .message = "m"}});
  }
  // Pins the spelling of one code on the wire; the rows from the loop above carry no text.
  rows.push_back({.name = "Error text", .value = R::Error{.code = FileOpErrorCode::NotADirectory, .message = "no"},
                  .text = R"({"kind":"Error","code":"NotADirectory","message":"no"})"});
  for (auto kind : {DirEntryKind::File, DirEntryKind::Directory, DirEntryKind::Symlink, DirEntryKind::Other}) {
    // An entry kind is only reachable through a listing, so each one is wrapped in a ListDir whose
    // other fields stay at their defaults.
    rows.push_back({.name = "entry kind", .value = R::ListDir{.entries = {{.kind = kind}}}});
  }
  test::expect_round_trips(rows);
  EXPECT_EQ(wire_name(DirEntryKind::Symlink), "Symlink");
  // to_json yields a complete JSON value, quotes included, whereas wire_name gives the bare name.
  EXPECT_EQ(to_json(DirEntryKind::Other), R"("Other")");
}

// Expects a complete JSON object as the result. The two braces at the end close resp and then the
// message.
std::string response(const std::string& result) {
  return R"({"kind":"Response","resp":{"request_id":1,"result":)" + result + "}}";
}

// Adds one more level for faults inside an entry: the entry becomes the only element of a ListDir
// result, which then goes through response.
std::string listing(const std::string& entry) { return response(R"({"kind":"ListDir","path":"/","entries":[)" + entry + "]}"); }

TEST(FileStreamServerJson, ReadsLenientlyWhereAllowed) {
  test::expect_decodes<FileStreamServer>({
      {.name = "Hello with further keys", .text = R"({"kind":"Hello","v":[1,{"a":null}]})", .rewritten = R"({"kind":"Hello"})"},
      {.name = "unknown kind", .text = R"({"transfer_id":"x","kind":"Goodbye"})", .rewritten = R"({"kind":"Unknown"})"},
      {.name = "kind last", .text = R"({"eof":false,"bytes":"AA==","offset":1,"transfer_id":2,"kind":"DownloadChunk"})",
       .rewritten = R"({"kind":"DownloadChunk","transfer_id":2,"offset":1,"bytes":"AA==","eof":false})"},
      {.name = "error code Other", .text = response(R"({"kind":"Error","code":"Other","message":"anything"})")},
      {.name = "entry with an extra key", .text = listing(R"({"name":"a.txt","kind":"File","size":12,"modified_unix_seconds":-1,"is_hidden":false,"is_readonly":true,"owner":"u"})"),
       .rewritten = response(R"({"kind":"ListDir","path":"/","entries":[)" + std::string(kFileText) + "]}")},
      {.name = "mtime -86400", .text = response(R"({"kind":"DownloadStarted","transfer_id":1,"total_size":0,"mtime_unix_seconds":-86400})")},
      {.name = "no entries", .text = response(R"({"kind":"ListDirRecursive","path":"/","entries":[],"truncated":false})")},
      {.name = "level 255", .text = R"({"kind":"Pressure","level":255})"},
      {.name = "escaped base64 is still base64",
       .text = R"({"kind":"DownloadChunk","transfer_id":1,"offset":0,"bytes":"A\u0041==","eof":false})",
       .rewritten = R"({"kind":"DownloadChunk","transfer_id":1,"offset":0,"bytes":"AA==","eof":false})"},
  });
}

TEST(FileStreamServerJson, RefusesMalformedMessages) {
  // Left open after the key bytes: each user appends the value and the closing brace. The other
  // fields are already valid, so only the appended value can cause a failure.
  const std::string chunk = R"({"kind":"DownloadChunk","transfer_id":1,"offset":0,"eof":true,"bytes":)";
  // The element counts in the messages cover the fields of the variant without kind: path, entries
  // and truncated make 3. A number is judged by how it is written, so 1.0 is a floating point
  // number and not a size, although its value is whole. The text "-_8=" has a valid length of 4,
  // so it is refused for its first character, unlike "AA" and "AA=", which fail on length. The
  // last row shows that input after a complete message is an error too.
  test::expect_decodes<FileStreamServer>({
      {.name = "kind number", .text = R"({"kind":3})", .error = "invalid type: integer `3`"},
      {.name = "kind null", .text = R"({"kind":null})", .error = "invalid type: null"},
      {.name = "no kind", .text = R"({"level":3})", .error = "missing field `kind` in internally tagged enum FileStreamServer"},
      {.name = "unknown result kind", .text = response(R"({"kind":"Moved","path":"/"})"),
       .error = "unknown variant `Moved`, expected one of `ListDir`"},
      {.name = "unknown error code", .text = response(R"({"kind":"Error","code":"Busy","message":"m"})"),
       .error = "unknown variant `Busy`, expected one of `NotFound`, `PermissionDenied`, `AlreadyExists`, `NotADirectory`, `Other` in enum FileOpErrorCode"},
      {.name = "unknown entry kind", .text = listing(R"({"name":"a","kind":"Socket","size":0,"modified_unix_seconds":0,"is_hidden":false,"is_readonly":false})"),
       .error = "in enum DirEntryKind"},
      {.name = "entry without is_readonly", .text = listing(R"({"name":"a","kind":"File","size":0,"modified_unix_seconds":0,"is_hidden":false})"),
       .error = "missing field `is_readonly` in struct DirEntry"},
      {.name = "size -1", .text = listing(R"({"name":"a","kind":"File","size":-1,"modified_unix_seconds":0,"is_hidden":false,"is_readonly":false})"),
       .error = "invalid value: integer `-1`, expected u64 in field `size` of struct DirEntry"},
      {.name = "size 1.0", .text = listing(R"({"name":"a","kind":"File","size":1.0,"modified_unix_seconds":0,"is_hidden":false,"is_readonly":false})"),
       .error = "invalid type: floating point `1.0`, expected u64"},
      {.name = "entry name twice", .text = listing(R"({"name":"a","name":"b","kind":"File","size":0,"modified_unix_seconds":0,"is_hidden":false,"is_readonly":false})"),
       .error = "duplicate field `name` in struct DirEntry"},
      {.name = "recursive listing without truncated", .text = response(R"({"kind":"ListDirRecursive","path":"/","entries":[]})"),
       .error = "missing field `truncated` in struct variant FileOpResult::ListDirRecursive with 3 elements"},
      {.name = "transfer_id null", .text = R"({"kind":"UploadAck","transfer_id":null,"written_through":0})",
       .error = "invalid type: null, expected u64"},
      {.name = "level 256", .text = R"({"kind":"Pressure","level":256})",
       .error = "invalid value: integer `256`, expected u8 in field `level` of struct variant FileStreamServer::Pressure with 1 element"},
      {.name = "level 300", .text = R"({"kind":"Pressure","level":300})", .error = "integer `300`, expected u8"},
      {.name = "bytes AA", .text = chunk + R"("AA"})", .error = "invalid base64: length 2 is not a multiple of 4"},
      {.name = "bytes AA=", .text = chunk + R"("AA="})", .error = "invalid base64: length 3"},
      {.name = "bytes AB==", .text = chunk + R"("AB=="})", .error = "invalid base64: non-zero unused bits"},
      {.name = "bytes url-safe", .text = chunk + R"("-_8="})", .error = "invalid base64: invalid character '-'"},
      {.name = "bytes as numbers", .text = chunk + R"([0]})", .error = "expected a base64 string"},
      {.name = "resp not an object", .text = R"({"kind":"Response","resp":1})", .error = "expected struct FileOpResponse"},
      {.name = "trailing bytes", .text = R"({"kind":"Hello"} x)", .error = "end of input"},
  });
  // The counterpart to the refused chunks: with canonical base64 the same prefix decodes, so those
  // failures come from the bytes and not from the rest of the text.
  auto ok = from_json<FileStreamServer>(chunk + R"("AA=="})");
  ASSERT_TRUE(ok) << ok.error().message();
  // std::get throws if another kind was decoded, so this line checks the kind as well. "AA=="
  // holds twelve zero bits, of which eight make the one byte.
  EXPECT_EQ(std::get<FileStreamServer::DownloadChunk>(*ok).bytes, Bytes{0});
}

}  // namespace
}  // namespace kestrova::proto
