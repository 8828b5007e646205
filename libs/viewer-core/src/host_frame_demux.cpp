/*
 * Turns one host frame into one result: a viewer event, a video chunk, a swap marker or a dropped
 * frame. The header's flags choose the kind through a fixed test order, and a frame with none of
 * the listed bits is taken as video. The JSON kinds share one reader, which turns a parse error
 * into a dropped frame.
 */
#include "kestrova/viewer_core/host_frame_demux.hpp"

#include "kestrova/proto/json.hpp"
#include "kestrova/viewer_core/host_frame_header.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>
#include <span>

namespace kestrova::viewer_core {

namespace {

constexpr std::uint8_t kMaxCursorKind = 13;
constexpr std::size_t kCursorPositionLen = 8;

// Test order: the first set bit of this list decides what the frame is.
constexpr std::array kTestOrder = {
    host_flag::CURSOR_SHAPE,   host_flag::CURSOR_POSITION, host_flag::HOST_CONTROL_RESULT,
    host_flag::MONITOR_LIST,   host_flag::ENCODER_INFO,    host_flag::HOST_LOCK_STATE,
    host_flag::CURSOR_IMAGE,   host_flag::CLIPBOARD_TEXT,  host_flag::CLIPBOARD_IMAGE,
    host_flag::CLIPBOARD_FILES, host_flag::AUDIO_DATA,     host_flag::SWAP_MARKER,
};

// Built by shifts, so the result does not depend on the machine's byte order: 3F 80 00 00 gives
// 1.0.
float load_be_f32(const std::uint8_t* p) {
  std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                    (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  return std::bit_cast<float>(v);
}

// The frame must hold a full header, which demux_host_frame checks first; a frame of just that
// size gives an empty payload.
proto::Bytes copy_payload(const FrameBytes& frame) {
  return proto::Bytes(frame.begin() + HostFrameHeader::kSize, frame.end());
}

// The view points into the frame and must not outlive it; it needs a full header too.
std::string_view as_text(const FrameBytes& frame) {
  return {reinterpret_cast<const char*>(frame.data()) + HostFrameHeader::kSize,
          frame.size() - HostFrameHeader::kSize};
}

// Reads a JSON record from the payload and wraps it in its event, or drops the frame
// with the record's warning.
template <class Record, class Make>
DemuxedFrame read_record(const FrameBytes& frame, std::string_view warning,
                         Make make) {
  auto r = proto::from_json<Record>(as_text(frame));
  if (!r) return DroppedFrame{warning, std::nullopt, r.error().chain()};
  return ViewerEvent(make(std::move(*r)));
}

}  // namespace

// Walks the text one sequence at a time: the lead byte fixes how many continuation bytes follow
// and which range the first of them may have. Valid text, the empty string included, gives
// nothing; otherwise the message names the first fault and its byte index.
std::optional<std::string> utf8_error(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    // The second byte's range narrows after four lead bytes: E0 and F0 to shut out overlong forms,
    // ED to shut out surrogates, F4 to stay within U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes land here, as do C0, C1 and F5 upwards, which cannot start a
      // valid sequence.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Count the valid continuation bytes that follow.
    std::size_t good = 0;
    for (std::size_t k = 1; k <= need; ++k) {
      // Reached only while the bytes so far fit: E2 82 at the end of the text is incomplete, but
      // E2 41 is invalid.
      if (i + k >= n) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      unsigned cc = b[i + k];
      unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) break;
      ++good;
    }
    if (good < need) {
      // The lead byte counts as well: E2 82 41 is reported as 2 bytes.
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good + 1, i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

DemuxedFrame demux_host_frame(FrameBytes frame) {
  auto header = HostFrameHeader::read(frame);
  if (!header) return DroppedFrame{"short frame; ignoring", frame.size(), std::nullopt};
  const std::size_t payload_len = frame.size() - HostFrameHeader::kSize;
  const std::uint8_t* payload = frame.data() + HostFrameHeader::kSize;

  std::uint32_t kind = 0;
  // With several listed bits set, the earliest in the list wins and the others are ignored.
  // KEYFRAME is not listed, so on its own it leaves kind at 0 and the frame goes to the video
  // branch.
  for (auto bit : kTestOrder) {
    if (header->flags & bit) {
      kind = bit;
      break;
    }
  }

  switch (kind) {
    case host_flag::CURSOR_SHAPE: {
      if (payload_len == 0) return DroppedFrame{"viewer: empty cursor frame; ignoring", {}, {}};
      std::uint8_t k = payload[0];
      // Kinds 1 to 13 pass through; 0 and anything from 14 up become 0.
      return ViewerEvent(ViewerEvent::CursorShape{k >= 1 && k <= kMaxCursorKind ? k : std::uint8_t{0}});
    }
    case host_flag::CURSOR_POSITION:
      // Two 4-byte floats are read; bytes after the eighth are ignored.
      if (payload_len < kCursorPositionLen) {
        return DroppedFrame{"viewer: short cursor-position frame; ignoring", payload_len, {}};
      }
      return ViewerEvent(ViewerEvent::CursorPosition{load_be_f32(payload), load_be_f32(payload + 4)});
    case host_flag::HOST_CONTROL_RESULT:
      return read_record<proto::HostControlResult>(
          frame, "viewer: malformed HostControlResult; ignoring",
          [](auto r) { return ViewerEvent::HostControlResult{std::move(r)}; });
    case host_flag::MONITOR_LIST:
      return read_record<proto::MonitorList>(
          frame, "viewer: malformed MonitorList; ignoring",
          [](auto r) { return ViewerEvent::Monitors{std::move(r.monitors)}; });
    case host_flag::ENCODER_INFO:
      return read_record<proto::EncoderInfo>(
          frame, "viewer: malformed EncoderInfo; ignoring",
          [](auto r) { return ViewerEvent::EncoderInfo{std::move(r)}; });
    case host_flag::HOST_LOCK_STATE:
      return read_record<proto::HostLockState>(
          frame, "viewer: malformed HostLockState; ignoring",
          [](auto r) { return ViewerEvent::HostLocked{r.locked}; });
    case host_flag::CURSOR_IMAGE:
      return read_record<proto::CursorImage>(
          frame, "viewer: malformed CursorImage; ignoring",
          [](auto r) { return ViewerEvent::CursorImage{std::move(r)}; });
    case host_flag::CLIPBOARD_TEXT: {
      if (auto err = utf8_error(as_text(frame))) {
        return DroppedFrame{"viewer: non-UTF8 clipboard frame; ignoring", {}, std::move(*err)};
      }
      return ViewerEvent(ViewerEvent::ClipboardText{std::string(as_text(frame))});
    }
    case host_flag::CLIPBOARD_IMAGE:
      return ViewerEvent(ViewerEvent::ClipboardImage{copy_payload(frame)});
    case host_flag::CLIPBOARD_FILES:
      return read_record<std::vector<proto::ClipboardFileEntry>>(
          frame, "viewer: malformed clipboard file list; ignoring",
          [](auto r) { return ViewerEvent::ClipboardFiles{std::move(r)}; });
    case host_flag::AUDIO_DATA:
      return ViewerEvent(ViewerEvent::Audio{copy_payload(frame), header->pts_us});
    case host_flag::SWAP_MARKER:
      return SwapMarkerFrame{};
    default:
      // Video; an empty one is dropped without a word.
      if (payload_len == 0) return DroppedFrame{};
      // The whole buffer is moved, header included, with the offset marking where the payload
      // starts, so video data is not copied here. The header was decoded into its own values and
      // stays readable after the move.
      return VideoChunk{std::move(frame), HostFrameHeader::kSize, header->pts_us,
                        (header->flags & host_flag::KEYFRAME) != 0};
  }
}

}  // namespace kestrova::viewer_core
