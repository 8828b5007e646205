/*
 * Pins how one decrypted host frame, a 16-byte header and its payload, turns into exactly one
 * result: a video chunk, a viewer event, a swap marker or a dropped frame. The main test is a
 * table: `frame()` builds the input, `demux_host_frame` reads it, and one loop compares the result
 * with the row's expected alternative. A second test follows the payload's address to show that
 * video is not copied. The last one fixes the wording of `utf8_error`, which the row for bad
 * clipboard text also relies on.
 */
#include "kestrova/viewer_core/host_frame_demux.hpp"
#include "kestrova/viewer_core/host_frame_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::viewer_core {
namespace {

namespace f = host_flag;

// Builds a whole frame as the demuxer gets it. The default pts of 77 is what rows expect back when
// they pass none.
FrameBytes frame(std::uint32_t flags, std::vector<std::uint8_t> payload, std::uint64_t pts = 77) {
  FrameBytes out(HostFrameHeader::kSize);
  HostFrameHeader{pts, flags}.write(std::span<std::uint8_t, 16>(out.data(), 16));
  // Bytes 12..15 are never read: make sure of it.
  out[12] = 0xEE;
  out[15] = 0xFF;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Takes the text's bytes without a terminator. Values above 0x7F keep their bits, which the UTF-8
// rows depend on.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A drop that carries a warning but no error text. A plain `DroppedFrame{}` in a row stands for a
// drop without a warning.
DroppedFrame warn(std::string_view w, std::optional<std::uint64_t> len = std::nullopt) {
  return DroppedFrame{w, len, std::nullopt};
}

// A malformed JSON record: the warning is checked, the reader's text only for presence.
struct Malformed {
  std::string_view warning;
};

struct Row {
  const char* name;
  FrameBytes frame;
  // The alternative held here is part of the expectation: the result must have the same type as
  // well as the same value. `Malformed` exists only in this test and selects the looser check.
  std::variant<VideoChunk, ViewerEvent, SwapMarkerFrame, DroppedFrame, Malformed> expect;
};

// Has to agree field by field with the JSON text in the "monitors" row.
proto::MonitorInfo monitor() {
  proto::MonitorInfo m;
  m.id = "m1";
  m.name = "Main";
  m.width = 1920;
  m.height = 1080;
  m.is_primary = true;
  m.is_selected = true;
  m.available_modes = {proto::DisplayMode{1280, 720}};
  return m;
}

// Rows with two flags set fix the order in which the bits are tested. Reordering those tests in
// the demuxer changes which result such a frame gives, even though frames with a single flag would
// still pass.
TEST(HostFrameDemux, EachFlagWordAndPayloadGivesOneResult) {
  using E = ViewerEvent;
  // Some values worked out: 0x2001 is bit 13 plus bit 0, so it reads as a keyframe, while
  // 0xFFFFE000 sets only bits 13 to 31 and reads as plain video. The position payload 3F 00 00 00,
  // 3F 80 00 00 is two big-endian floats, 0.5 and 1.0, although the header's pts is little-endian.
  // A position one byte short (7) is dropped with its length, and one byte too long (9) is
  // accepted with the extra byte ignored.
  const std::vector<Row> rows = {
      // Header and video.
      {"15 bytes is short", FrameBytes(15, 0), warn("short frame; ignoring", 15)},
      {"empty input is short", {}, warn("short frame; ignoring", 0)},
      {"16 bytes flags 0 is an empty video, dropped silently", frame(0, {}), DroppedFrame{}},
      {"keyframe with empty payload, silent", frame(f::KEYFRAME, {}), DroppedFrame{}},
      {"video", frame(0, {1, 2, 3}), VideoChunk{{1, 2, 3}, 77, false}},
      {"keyframe", frame(f::KEYFRAME, {9}), VideoChunk{{9}, 77, true}},
      {"bit 13 ignored", frame(0x2001, {9}), VideoChunk{{9}, 77, true}},
      {"high bits ignored", frame(0xFFFFE000, {9}), VideoChunk{{9}, 77, false}},
      {"pts read little-endian", frame(0, {5}, 0x0102030405060708ull),
       VideoChunk{{5}, 0x0102030405060708ull, false}},
      // Test order decides: the first set bit wins.
      {"cursor shape beats keyframe", frame(f::CURSOR_SHAPE | f::KEYFRAME, {3}), E(E::CursorShape{3})},
      {"cursor shape beats position", frame(f::CURSOR_SHAPE | f::CURSOR_POSITION, {4}), E(E::CursorShape{4})},
      {"position beats control result", frame(f::CURSOR_POSITION | f::HOST_CONTROL_RESULT,
                                              {0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0}),
       E(E::CursorPosition{0.5f, 1.0f})},
      {"audio beats swap marker", frame(f::AUDIO_DATA | f::SWAP_MARKER, {1}), E(E::Audio{{1}, 77})},
      {"swap marker beats keyframe", frame(f::SWAP_MARKER | f::KEYFRAME, {1}), SwapMarkerFrame{}},
      // Cursor shape.
      {"cursor kind 1", frame(f::CURSOR_SHAPE, {1}), E(E::CursorShape{1})},
      {"cursor kind 13", frame(f::CURSOR_SHAPE, {13, 99}), E(E::CursorShape{13})},
      {"cursor kind 0", frame(f::CURSOR_SHAPE, {0}), E(E::CursorShape{0})},
      {"cursor kind 14 becomes 0", frame(f::CURSOR_SHAPE, {14}), E(E::CursorShape{0})},
      {"cursor kind 255 becomes 0", frame(f::CURSOR_SHAPE, {255}), E(E::CursorShape{0})},
      {"empty cursor", frame(f::CURSOR_SHAPE, {}), warn("viewer: empty cursor frame; ignoring")},
      // Cursor position.
      {"short position", frame(f::CURSOR_POSITION, {1, 2, 3, 4, 5, 6, 7}),
       warn("viewer: short cursor-position frame; ignoring", 7)},
      {"position with extra bytes", frame(f::CURSOR_POSITION, {0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 1}),
       E(E::CursorPosition{0.5f, 1.0f})},
      // JSON records.
      {"control result with only cmd", frame(f::HOST_CONTROL_RESULT, bytes(R"({"cmd":"lock"})")),
       E(E::HostControlResult{{"lock", std::nullopt}})},
      {"control result with null error", frame(f::HOST_CONTROL_RESULT, bytes(R"( {"cmd":"lock","error":null} )")),
       E(E::HostControlResult{{"lock", std::nullopt}})},
      {"control result with error", frame(f::HOST_CONTROL_RESULT, bytes(R"({"error":"no","cmd":"x"})")),
       E(E::HostControlResult{{"x", "no"}})},
      {"control result without cmd", frame(f::HOST_CONTROL_RESULT, bytes(R"({"error":"no"})")),
       Malformed{"viewer: malformed HostControlResult; ignoring"}},
      {"control result empty", frame(f::HOST_CONTROL_RESULT, {}),
       Malformed{"viewer: malformed HostControlResult; ignoring"}},
      {"monitors", frame(f::MONITOR_LIST, bytes(R"({"monitors":[{"id":"m1","name":"Main","width":1920,)"
                                                 R"("height":1080,"is_primary":true,"is_selected":true,)"
                                                 R"("available_modes":[{"width":1280,"height":720}]}]})")),
       E(E::Monitors{{monitor()}})},
      {"monitors trailing bytes", frame(f::MONITOR_LIST, bytes(R"({"monitors":[]}x)")),
       Malformed{"viewer: malformed MonitorList; ignoring"}},
      {"encoder info", frame(f::ENCODER_INFO, bytes(R"({"backend":"nvenc","hardware":true})")),
       E(E::EncoderInfo{{"nvenc", true}})},
      {"encoder info wrong type", frame(f::ENCODER_INFO, bytes(R"({"backend":"x","hardware":1})")),
       Malformed{"viewer: malformed EncoderInfo; ignoring"}},
      {"lock state with unknown key", frame(f::HOST_LOCK_STATE, bytes(R"({"locked":true,"x":[1]})")),
       E(E::HostLocked{true})},
      {"lock state duplicate key", frame(f::HOST_LOCK_STATE, bytes(R"({"locked":true,"locked":false})")),
       Malformed{"viewer: malformed HostLockState; ignoring"}},
      {"cursor image", frame(f::CURSOR_IMAGE, bytes(R"({"png":[137,80],"hotspot_x":65535,"hotspot_y":0})")),
       E(E::CursorImage{{{137, 80}, 65535, 0}})},
      {"cursor image base64 png", frame(f::CURSOR_IMAGE, bytes(R"({"png":"iVA=","hotspot_x":1,"hotspot_y":0})")),
       Malformed{"viewer: malformed CursorImage; ignoring"}},
      {"clipboard files", frame(f::CLIPBOARD_FILES, bytes(R"([{"name":"a","path":"/a","size":0}])")),
       E(E::ClipboardFiles{{proto::ClipboardFileEntry{"a", "/a", 0}}})},
      {"clipboard files empty list", frame(f::CLIPBOARD_FILES, bytes("[]")), E(E::ClipboardFiles{{}})},
      {"clipboard files not a list", frame(f::CLIPBOARD_FILES, bytes(R"({"name":"a","path":"/a","size":0})")),
       Malformed{"viewer: malformed clipboard file list; ignoring"}},
      // Raw payloads.
      {"clipboard text", frame(f::CLIPBOARD_TEXT, bytes("h\xC3\xA9llo")), E(E::ClipboardText{"h\xC3\xA9llo"})},
      {"clipboard text empty", frame(f::CLIPBOARD_TEXT, {}), E(E::ClipboardText{""})},
      {"clipboard text not UTF-8", frame(f::CLIPBOARD_TEXT, {0xC3, 0x28}),
       DroppedFrame{"viewer: non-UTF8 clipboard frame; ignoring", std::nullopt,
                    "invalid utf-8 sequence of 1 bytes from index 0"}},
      {"clipboard image", frame(f::CLIPBOARD_IMAGE, {137, 80, 78}), E(E::ClipboardImage{{137, 80, 78}})},
      {"clipboard image empty", frame(f::CLIPBOARD_IMAGE, {}), E(E::ClipboardImage{{}})},
      {"audio", frame(f::AUDIO_DATA, {1, 2}, 5), E(E::Audio{{1, 2}, 5})},
      {"audio empty", frame(f::AUDIO_DATA, {}, 6), E(E::Audio{{}, 6})},
      {"swap marker payload not read", frame(f::SWAP_MARKER, {1, 2, 3}), SwapMarkerFrame{}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = demux_host_frame(row.frame);
    // The JSON reader's wording is not pinned here: the warning must match exactly, but the error
    // text only has to be there and not be empty.
    if (auto* m = std::get_if<Malformed>(&row.expect)) {
      auto* d = std::get_if<DroppedFrame>(&got);
      // A failed ASSERT at this level leaves the whole test, so later rows are not run.
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->warning, m->warning);
      ASSERT_TRUE(d->error.has_value());
      EXPECT_FALSE(d->error->empty());
      continue;
    }
    std::visit(
        [&](const auto& want) {
          using W = std::decay_t<decltype(want)>;
          // `Malformed` is no alternative of the demuxer's result, so `get_if<Malformed>(&got)`
          // would not compile. Those rows have already left through `continue`; this only keeps
          // the generic lambda valid for each type in the variant.
          if constexpr (!std::is_same_v<W, Malformed>) {
            auto* g = std::get_if<W>(&got);
            // Inside the lambda a failed ASSERT returns from the lambda only, so the loop goes on
            // with the next row.
            ASSERT_NE(g, nullptr) << "got alternative " << got.index();
            EXPECT_TRUE(*g == want);
          }
        },
        row.expect);
  }
}

// A video frame can be megabytes: its payload must reach the sink where the decryption put it.
TEST(HostFrameDemux, VideoPayloadStaysInTheDecryptedBuffer) {
  std::vector<std::uint8_t> payload(1 << 20);
  // The values run 3, 10, 17 and so on, modulo 256. As 7 is odd, a value comes back only after 256
  // bytes, so a payload shifted by the header's 16 bytes could not compare equal.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto decrypted = frame(f::KEYFRAME, payload, 9);
  // Taken before the move, because `decrypted` gives up its buffer in the call below.
  const std::uint8_t* where = decrypted.data();

  auto got = demux_host_frame(std::move(decrypted));
  auto* chunk = std::get_if<VideoChunk>(&got);
  ASSERT_NE(chunk, nullptr);
  // The chunk's data begins right behind the header in the same allocation. A demuxer that copied
  // the payload, or erased the header from the front, would fail here.
  EXPECT_EQ(chunk->data().data(), where + HostFrameHeader::kSize);
  EXPECT_TRUE(std::ranges::equal(chunk->data(), payload));

  // Handing the chunk on keeps it in place too.
  VideoChunk moved = std::move(*chunk);
  EXPECT_EQ(moved.data().data(), where + HostFrameHeader::kSize);
  // The expected chunk is built from the bare payload, so equality has to go by content, pts and
  // keyframe flag, not by where the bytes lie.
  EXPECT_EQ(moved, (VideoChunk{FrameBytes(payload.begin(), payload.end()), 9, true}));
}

// The index is where the bad sequence starts, and the count is how many of its bytes were
// acceptable before it broke. In E2 82 28 the first two bytes fit a three-byte sequence and the
// third does not: 2 bytes from index 0. In "ab" E2 82 the text ends before the sequence does,
// which is reported as incomplete, from index 2 and without a count.
TEST(Utf8, ErrorsSayWhatAndWhere) {
  struct Case {
    const char* name;
    std::string text;
    // Empty means that the text is valid UTF-8.
    std::optional<std::string> error;
  } cases[] = {
      {"ascii", "abc", std::nullopt},
      {"two-byte", "\xC3\xA9", std::nullopt},
      {"four-byte", "\xF0\x9F\x98\x80", std::nullopt},
      {"bad continuation", "a\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"overlong", "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"truncated", "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"bad third byte", "\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_error(c.text), c.error);
  }
}

}  // namespace
}  // namespace kestrova::viewer_core
