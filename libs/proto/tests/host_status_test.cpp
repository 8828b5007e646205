/*
 * Pins the JSON form of the records a host reports: control results, monitors, encoder, lock
 * state, cursor images and clipboard file lists. The tests fill tables of rows and hand them to
 * helpers from json_cases.hpp. expect_round_trips starts from a value, writes it and reads it
 * back; expect_decodes starts from a text and checks either the refusal or what the accepted value
 * writes again. The tests share no state, so their order does not matter.
 */
#include "json_cases.hpp"

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

// Texts are compared as whole strings, so these rows also fix key order and spacing. An absent
// error is written as null, not left out.
TEST(HostStatusJson, RoundTripsEveryRecord) {
  test::expect_round_trips<HostControlResult>({
      {.name = "success", .value = {.cmd = "reboot"}, .text = R"({"cmd":"reboot","error":null})"},
      {.name = "failure", .value = {.cmd = "set_blackout", .error = "not supported"},
       .text = R"({"cmd":"set_blackout","error":"not supported"})"},
  });
  const MonitorInfo primary{.id = "0", .name = "Built-in", .width = 2560, .height = 1600, .is_primary = true,
                            .is_selected = true, .available_modes = {{.width = 1280, .height = 800}}};
  // The second monitor sets four fields, so its text shows the defaults being written: both flags
  // false and available_modes as []. Its height, 4294967295, is the largest u32.
  test::expect_round_trips<MonitorList>({
      {.name = "two monitors",
       .value = {.monitors = {primary, {.id = "1", .name = "", .width = 0, .height = 4294967295u}}},
       .text = R"({"monitors":[{"id":"0","name":"Built-in","width":2560,"height":1600,"is_primary":true,)"
               R"("is_selected":true,"available_modes":[{"width":1280,"height":800}]},{"id":"1","name":"",)"
               R"("width":0,"height":4294967295,"is_primary":false,"is_selected":false,"available_modes":[]}]})"},
      {.name = "no monitors", .value = {}, .text = R"({"monitors":[]})"},
  });
  test::expect_round_trips<EncoderInfo>({
      {.name = "hardware", .value = {.backend = "nvenc", .hardware = true}, .text = R"({"backend":"nvenc","hardware":true})"},
  });
  // The unlocked row gives no text, so it only has to read back equal.
  test::expect_round_trips<HostLockState>({
      {.name = "locked", .value = {.locked = true}, .text = R"({"locked":true})"},
      {.name = "unlocked", .value = {.locked = false}},
  });
  // Here png is an array of byte values (0x89 becomes 137, 'P' becomes 80), while
  // InputEvent::ClipboardImage writes its png as base64. 65535 is the top of the u16 range.
  test::expect_round_trips<CursorImage>({
      {.name = "png as numbers", .value = {.png = {0x89, 'P', 'N', 'G', 0, 255}, .hotspot_x = 65535, .hotspot_y = 3},
       .text = R"({"png":[137,80,78,71,0,255],"hotspot_x":65535,"hotspot_y":3})"},
      {.name = "empty image", .value = {}, .text = R"({"png":[],"hotspot_x":0,"hotspot_y":0})"},
  });
  // The list is a bare array with no object around it. The first size is the largest u64; passing
  // it through a double would round it up by one.
  test::expect_round_trips<ClipboardFileList>({
      {.name = "two files",
       .value = {{.name = "a.txt", .path = "C:\\t\\a.txt", .size = 18446744073709551615u}, {.name = "b", .path = "/b"}},
       .text = R"([{"name":"a.txt","path":"C:\\t\\a.txt","size":18446744073709551615},{"name":"b","path":"/b","size":0}])"},
      {.name = "empty list", .value = {}, .text = "[]"},
  });
}

TEST(HostStatusJson, ReadsOptionalAndDefaultedKeys) {
  // A missing error and an explicit null read alike. The second row also swaps the keys: order is
  // free on input but fixed on output.
  test::expect_decodes<HostControlResult>({
      {.name = "error missing", .text = R"({"cmd":"x"})", .rewritten = R"({"cmd":"x","error":null})"},
      {.name = "error null", .text = R"({"error":null,"cmd":"x"})", .rewritten = R"({"cmd":"x","error":null})"},
  });
  // Only a missing available_modes becomes an empty list; an explicit null is refused in
  // RefusesMalformedRecords.
  test::expect_decodes<MonitorInfo>({
      {.name = "no available_modes",
       .text = R"({"id":"a","name":"n","width":0,"height":1,"is_primary":false,"is_selected":true})",
       .rewritten = R"({"id":"a","name":"n","width":0,"height":1,"is_primary":false,"is_selected":true,"available_modes":[]})"},
  });
  test::expect_decodes<HostLockState>({
      {.name = "extra key", .text = R"({"locked":false,"since":{"a":[1]}})", .rewritten = R"({"locked":false})"},
  });
}

TEST(HostStatusJson, RefusesMalformedRecords) {
  // Holds the required keys except width and ends in a comma with the object still open, so a row
  // adds width and the closing brace.
  const std::string monitor = R"({"id":"a","name":"n","height":1,"is_primary":false,"is_selected":true,)";
  test::expect_decodes<HostControlResult>({
      {.name = "cmd missing", .text = R"({"error":"x"})", .error = "missing field `cmd` in struct HostControlResult"},
      {.name = "cmd null", .text = R"({"cmd":null})", .error = "invalid type: null, expected a string"},
  });
  // 4294967296 is one past the largest u32 and is refused, not wrapped to 0. 1920.5 is refused as
  // a type, not cut to 1920.
  test::expect_decodes<MonitorInfo>({
      {.name = "available_modes null", .text = monitor + R"("width":1,"available_modes":null})",
       .error = "invalid type: null, expected an array in field `available_modes` of struct MonitorInfo"},
      {.name = "width -1", .text = monitor + R"("width":-1})", .error = "invalid value: integer `-1`, expected u32"},
      {.name = "width above u32", .text = monitor + R"("width":4294967296})", .error = "expected u32"},
      {.name = "width with fraction", .text = monitor + R"("width":1920.5})", .error = "invalid type: floating point `1920.5`"},
      {.name = "mode without height", .text = monitor + R"("width":1,"available_modes":[{"width":1}]})",
       .error = "missing field `height` in struct DisplayMode"},
  });
  // A repeated key is an error even when both values are the same.
  test::expect_decodes<MonitorList>({
      {.name = "monitors twice", .text = R"({"monitors":[],"monitors":[]})", .error = "duplicate field `monitors`"},
      {.name = "bad element", .text = R"({"monitors":[7]})", .error = "expected struct MonitorInfo"},
  });
  test::expect_decodes<CursorImage>({
      {.name = "png as base64", .text = R"({"png":"AAEC","hotspot_x":0,"hotspot_y":0})",
       .error = "invalid type: string \"AAEC\", expected an array"},
      {.name = "png element 256", .text = R"({"png":[1,256],"hotspot_x":0,"hotspot_y":0})",
       .error = "invalid value: integer `256`, expected u8"},
      {.name = "hotspot above u16", .text = R"({"png":[],"hotspot_x":65536,"hotspot_y":0})",
       .error = "invalid value: integer `65536`, expected u16"},
  });
  // A lone entry is not wrapped into a list, and one bad element fails the whole read, even after
  // a good one.
  test::expect_decodes<ClipboardFileList>({
      {.name = "single entry outside an array", .text = R"({"name":"a","path":"/a","size":0})",
       .error = "invalid type: object, expected an array"},
      {.name = "one bad element", .text = R"([{"name":"a","path":"/a","size":0},{"name":"b","path":"/b"}])",
       .error = "missing field `size` in struct ClipboardFileEntry"},
  });
  // The record must be the whole text: the first two rows hold a complete object followed by more.
  test::expect_decodes<EncoderInfo>({
      {.name = "second value", .text = R"({"backend":"x","hardware":true} {})", .error = "end of input"},
      {.name = "trailing byte", .text = R"({"backend":"x","hardware":true}])", .error = "end of input"},
      {.name = "empty payload", .text = "", .error = "line 1 column 0"},
  });
}

}  // namespace
}  // namespace kestrova::proto
