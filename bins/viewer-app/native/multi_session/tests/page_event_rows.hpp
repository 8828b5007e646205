/*
 * Builds a table that pairs a viewer event with the exact event name and JSON text the page must
 * get for it. Small helpers make the longer values, and page_event_rows() returns a new table on
 * each call, so a caller may change or consume its own copy. A test feeds a row's event to one
 * sink with the session id "s1" and to another without an id, then compares what was emitted with
 * the row's two expectations. The comparison is on text, so key order, escaping and the spelling
 * of numbers all count.
 */
#pragma once
// Every ViewerEvent case as the sink sends it, with and without a session id: shared by
// the byte-exact payload tests and the contract test.

#include "kestrova/viewer_core/viewer_event.hpp"
#include "recording_emitter.hpp"

#include <limits>
#include <vector>

namespace kestrova::multi_session::testing {

using viewer_core::ViewerEvent;

// Cursor positions are floats, so their not-a-number has to be one too. JSON has no way to write
// it, and the row that uses it expects null in its place.
inline constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();
// The double form, for the round-trip time in the network statistics; it too must come out as
// null, not as text that a JSON parser would reject.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is no more valid in JSON than not-a-number. Its row puts the two side by side, so a
// check for just one of them would fail the test.
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A monitor whose values show up mistakes in the payload. The quotes in its name must be escaped,
// the two flags differ so that swapping them is noticed, and the two modes must keep their order.
// Changing a value here means changing both expected texts of the "monitors" row, which spell them
// out.
inline proto::MonitorInfo monitor() {
  // Designated initializers must follow the order in which the fields are declared, so a new field
  // has to be added at its own place in this list.
  return {.id = "m1",
          .name = "Dell \"U\"",
          .width = 2560,
          .height = 1440,
          .is_primary = true,
          .is_selected = false,
          .available_modes = {{.width = 1920, .height = 1080}, {.width = 2560, .height = 1440}}};
}

// Wraps a file operation's result in the response event that carries it. The request id ends up
// beside the result inside "resp": file_op(7, ...) gives "resp":{"request_id":7,"result":{...}},
// where "kind" names the alternative that was passed. The sink tests use it as well.
inline ViewerEvent file_op(std::uint64_t request_id, proto::FileOpResult result) {
  // The inner braces fill the response and the outer ones make the event around it. The result was
  // taken by value, so it can be moved on without touching the caller's.
  return ViewerEvent::FileOpResponse{{.request_id = request_id, .result = std::move(result)}};
}

// One event and its two expected outcomes. The two differ in more than the id: the name loses its
// "multi-" prefix, and for monitors the "list" wrapper goes away as well. File and transfer events
// are sent just with an id, so their second outcome is empty. Host clipboard text and images have
// both outcomes empty, because they never go to the page.
struct PageEventRow {
  // Labels the row in a failure message. It points at a string literal, which lives as long as the
  // program, so rows can be copied freely.
  const char* name;
  // The input. Tests copy it into each sink, so one row can serve both the run with an id and the
  // run without.
  ViewerEvent event;
  // The event as sent with session id "s1"; the payload's `session_id` is part of it.
  EmittedEvent with_id;
  // The event as sent without a session id; an empty name: nothing is sent.
  EmittedEvent without_id;
};

// The place of session_id is part of what is checked. It comes last in the session, cursor, audio,
// encoder, lock, host control and statistics payloads, and first in the monitor, file and transfer
// ones. Paired and PathChanged both report the status "paired": Paired gives the path as "relay",
// and PathChanged gives "direct" or "relay" by its flag. Cursor numbers 0, 6 and 13 have names of
// their own, while 14 and 255 fall back to "default", so an unknown number from a host still gives
// the page a usable cursor.
inline std::vector<PageEventRow> page_event_rows() {
  using R = proto::FileOpResult;
  // Some expected texts worked out: the bytes 1 2 3 4 become "AQIDBA==", three bytes giving AQID
  // and the one left over BA==. The largest 64-bit pts_us must be written as an integer, since a
  // double would round it up by one. The float 0.1f must read 0.1, not the longer digits it shows
  // once widened to a double, and 0.30000000000000004 needs all its digits to read back as the
  // same double. An mtime of -86400 is one day before 1970, so that field has to stay signed.
  return {
      {"connecting", ViewerEvent::Connecting{},
       {"multi-session-event", R"({"status":"connecting","message":null,"path":null,"relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"connecting","message":null,"path":null,"relay":null})"}},
      {"paired", ViewerEvent::Paired{},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"relay","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"relay","relay":null})"}},
      {"path direct", ViewerEvent::PathChanged{.direct = true},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"direct","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"direct","relay":null})"}},
      {"path relay", ViewerEvent::PathChanged{.direct = false},
       {"multi-session-event", R"({"status":"paired","message":null,"path":"relay","relay":null,"session_id":"s1"})"},
       {"session-event", R"({"status":"paired","message":null,"path":"relay","relay":null})"}},
      {"cursor 0", ViewerEvent::CursorShape{0},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor 6", ViewerEvent::CursorShape{6},
       {"multi-cursor-event", R"({"cursor":"not-allowed","session_id":"s1"})"},
       {"cursor-event", R"({"cursor":"not-allowed"})"}},
      {"cursor 13", ViewerEvent::CursorShape{13},
       {"multi-cursor-event", R"({"cursor":"none","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"none"})"}},
      {"cursor 14", ViewerEvent::CursorShape{14},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor 255", ViewerEvent::CursorShape{255},
       {"multi-cursor-event", R"({"cursor":"default","session_id":"s1"})"}, {"cursor-event", R"({"cursor":"default"})"}},
      {"cursor position", ViewerEvent::CursorPosition{.x = 0.1f, .y = -2.5f},
       {"multi-cursor-position-event", R"({"x":0.1,"y":-2.5,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":0.1,"y":-2.5})"}},
      {"cursor position not finite",
       ViewerEvent::CursorPosition{.x = kNaN32, .y = -std::numeric_limits<float>::infinity()},
       {"multi-cursor-position-event", R"({"x":null,"y":null,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":null,"y":null})"}},
      {"cursor position large", ViewerEvent::CursorPosition{.x = 3.4028235e38f, .y = 1e-7f},
       {"multi-cursor-position-event", R"({"x":3.4028235e38,"y":1e-07,"session_id":"s1"})"},
       {"cursor-position-event", R"({"x":3.4028235e38,"y":1e-07})"}},
      {"host control ok", ViewerEvent::HostControlResult{{.cmd = "lock_screen", .error = std::nullopt}},
       {"multi-host-control-event", R"({"cmd":"lock_screen","error":null,"session_id":"s1"})"},
       {"host-control-event", R"({"cmd":"lock_screen","error":null})"}},
      {"host control failed", ViewerEvent::HostControlResult{{.cmd = "reboot", .error = "denied\n\"no\""}},
       {"multi-host-control-event", R"({"cmd":"reboot","error":"denied\n\"no\"","session_id":"s1"})"},
       {"host-control-event", R"({"cmd":"reboot","error":"denied\n\"no\""})"}},
      {"monitors empty", ViewerEvent::Monitors{},
       {"multi-monitors-event", R"({"session_id":"s1","list":{"monitors":[]}})"},
       {"monitors-event", R"({"monitors":[]})"}},
      {"monitors", ViewerEvent::Monitors{{monitor()}},
       {"multi-monitors-event",
        R"({"session_id":"s1","list":{"monitors":[{"id":"m1","name":"Dell \"U\"","width":2560,"height":1440,"is_primary":true,"is_selected":false,"available_modes":[{"width":1920,"height":1080},{"width":2560,"height":1440}]}]}})"},
       {"monitors-event",
        R"({"monitors":[{"id":"m1","name":"Dell \"U\"","width":2560,"height":1440,"is_primary":true,"is_selected":false,"available_modes":[{"width":1920,"height":1080},{"width":2560,"height":1440}]}]})"}},
      {"encoder", ViewerEvent::EncoderInfo{{.backend = "nvenc", .hardware = true}},
       {"multi-encoder-event", R"({"backend":"nvenc","hardware":true,"session_id":"s1"})"},
       {"encoder-event", R"({"backend":"nvenc","hardware":true})"}},
      {"host locked", ViewerEvent::HostLocked{true},
       {"multi-host-locked-event", R"({"locked":true,"session_id":"s1"})"},
       {"host-locked-event", R"({"locked":true})"}},
      {"cursor image empty png", ViewerEvent::CursorImage{{.png = {}, .hotspot_x = 0, .hotspot_y = 65535}},
       {"multi-cursor-image-event", R"({"png":[],"hotspot_x":0,"hotspot_y":65535,"session_id":"s1"})"},
       {"cursor-image-event", R"({"png":[],"hotspot_x":0,"hotspot_y":65535})"}},
      {"cursor image", ViewerEvent::CursorImage{{.png = {137, 80, 0, 255}, .hotspot_x = 3, .hotspot_y = 4}},
       {"multi-cursor-image-event", R"({"png":[137,80,0,255],"hotspot_x":3,"hotspot_y":4,"session_id":"s1"})"},
       {"cursor-image-event", R"({"png":[137,80,0,255],"hotspot_x":3,"hotspot_y":4})"}},
      {"clipboard text", ViewerEvent::ClipboardText{"from host"}, {}, {}},
      {"clipboard image", ViewerEvent::ClipboardImage{{1, 2}}, {}, {}},
      {"clipboard files empty", ViewerEvent::ClipboardFiles{},
       {"multi-clipboard-file-list-event", R"({"session_id":"s1","files":[]})"}, {}},
      {"clipboard files",
       ViewerEvent::ClipboardFiles{{{.name = "a.txt", .path = "C:\\x\\a.txt", .size = 12},
                                    {.name = "b", .path = "/b", .size = 0}}},
       {"multi-clipboard-file-list-event",
        R"({"session_id":"s1","files":[{"name":"a.txt","path":"C:\\x\\a.txt","size":12},{"name":"b","path":"/b","size":0}]})"},
       {}},
      {"audio empty", ViewerEvent::Audio{.data = {}, .pts_us = 0},
       {"multi-audio-event", R"({"data_b64":"","pts_us":0,"session_id":"s1"})"},
       {"audio-event", R"({"data_b64":"","pts_us":0})"}},
      {"audio", ViewerEvent::Audio{.data = {1, 2, 3, 4}, .pts_us = 18446744073709551615u},
       {"multi-audio-event", R"({"data_b64":"AQIDBA==","pts_us":18446744073709551615,"session_id":"s1"})"},
       {"audio-event", R"({"data_b64":"AQIDBA==","pts_us":18446744073709551615})"}},
      {"file op list dir empty", file_op(7, R::ListDir{.path = "/", .entries = {}}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":7,"result":{"kind":"ListDir","path":"/","entries":[]}}})"},
       {}},
      {"file op list dir",
       file_op(8, R::ListDir{.path = "/h",
                             .entries = {{.name = "d",
                                          .kind = proto::DirEntryKind::Directory,
                                          .size = 4096,
                                          .modified_unix_seconds = 1700000000,
                                          .is_hidden = false,
                                          .is_readonly = true}}}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":8,"result":{"kind":"ListDir","path":"/h","entries":[{"name":"d","kind":"Directory","size":4096,"modified_unix_seconds":1700000000,"is_hidden":false,"is_readonly":true}]}}})"},
       {}},
      {"file op list dir recursive",
       file_op(9, R::ListDirRecursive{.path = "/h",
                                      .entries = {{.rel_path = "a/b",
                                                   .kind = proto::DirEntryKind::Symlink,
                                                   .size = 1,
                                                   .modified_unix_seconds = 0,
                                                   .is_hidden = true,
                                                   .is_readonly = false}},
                                      .truncated = false}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":9,"result":{"kind":"ListDirRecursive","path":"/h","entries":[{"rel_path":"a/b","kind":"Symlink","size":1,"modified_unix_seconds":0,"is_hidden":true,"is_readonly":false}],"truncated":false}}})"},
       {}},
      {"file op download before 1970",
       file_op(10, R::DownloadStarted{.transfer_id = 3, .total_size = 99, .mtime_unix_seconds = -86400}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":10,"result":{"kind":"DownloadStarted","transfer_id":3,"total_size":99,"mtime_unix_seconds":-86400}}})"},
       {}},
      {"file op error", file_op(11, R::Error{.code = proto::FileOpErrorCode::NotADirectory, .message = "not a dir"}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":11,"result":{"kind":"Error","code":"NotADirectory","message":"not a dir"}}})"},
       {}},
      {"file op upload started", file_op(12, R::UploadStarted{.transfer_id = 4, .resume_offset = 512}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":12,"result":{"kind":"UploadStarted","transfer_id":4,"resume_offset":512}}})"},
       {}},
      {"file op clipboard paste dir", file_op(13, R::ClipboardPasteDir{.dir = "/tmp/p"}),
       {"multi-file-op-event",
        R"({"session_id":"s1","resp":{"request_id":13,"result":{"kind":"ClipboardPasteDir","dir":"/tmp/p"}}})"},
       {}},
      {"transfer ack", ViewerEvent::FileTransferAck{.transfer_id = 5, .written_through = 1024},
       {"multi-file-transfer-ack-event", R"({"session_id":"s1","transfer_id":5,"written_through":1024})"}, {}},
      {"transfer chunk empty eof", ViewerEvent::FileTransferChunk{.bytes = {}, .transfer_id = 9, .offset = 0, .eof = true},
       {"multi-file-transfer-chunk-event",
        R"({"session_id":"s1","transfer_id":9,"offset":0,"bytes_b64":"","eof":true})"},
       {}},
      {"transfer chunk", ViewerEvent::FileTransferChunk{.bytes = {255, 0}, .transfer_id = 9, .offset = 70, .eof = false},
       {"multi-file-transfer-chunk-event",
        R"({"session_id":"s1","transfer_id":9,"offset":70,"bytes_b64":"/wA=","eof":false})"},
       {}},
      {"transfer pressure", ViewerEvent::FileTransferPressure{255},
       {"multi-file-transfer-pressure-event", R"({"session_id":"s1","level":255})"}, {}},
      {"netstats", ViewerEvent::NetStats{.rtt_ms = 12.5, .loss_pct = 0.1},
       {"multi-netstats-event", R"({"rtt_ms":12.5,"loss_pct":0.1,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":12.5,"loss_pct":0.1})"}},
      {"netstats not finite", ViewerEvent::NetStats{.rtt_ms = kNaN, .loss_pct = kInf},
       {"multi-netstats-event", R"({"rtt_ms":null,"loss_pct":null,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":null,"loss_pct":null})"}},
      {"netstats extremes", ViewerEvent::NetStats{.rtt_ms = 1e21, .loss_pct = 0.30000000000000004},
       {"multi-netstats-event", R"({"rtt_ms":1e21,"loss_pct":0.30000000000000004,"session_id":"s1"})"},
       {"netstats-event", R"({"rtt_ms":1e21,"loss_pct":0.30000000000000004})"}},
  };
}

}  // namespace kestrova::multi_session::testing
