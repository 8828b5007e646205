/*
 * Carries one report at a time from the attempt's tasks to the application's event sink, as a
 * tagged union with one small struct per case. A task builds a case struct, which converts
 * implicitly to the event, and the sink receives it by value. The receiver then tests the case
 * with is() before reading it with as(). Payloads are held in the event itself, so a receiver can
 * keep it after the callback returns.
 */
#pragma once
// Everything a session attempt reports to the application, in the type's fixed case order.

#include "kestrova/proto/file_result.hpp"
#include "kestrova/proto/host_status.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::viewer_core {

struct ViewerEvent {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  // Sent once the stream keys are derived but before the file-op and audio streams open, so the
  // attempt can still fail after it.
  struct Paired {
    bool operator==(const Paired&) const = default;
  };
  // True when video now arrives over the direct path, false when back on the relay.
  struct PathChanged {
    bool direct = false;
    bool operator==(const PathChanged&) const = default;
  };
  // Cursor kind 1 to 13; 0 for any other value the host sent.
  struct CursorShape {
    std::uint8_t kind = 0;
    bool operator==(const CursorShape&) const = default;
  };
  struct CursorPosition {
    float x = 0;
    float y = 0;
    bool operator==(const CursorPosition&) const = default;
  };
  struct HostControlResult {
    // The proto:: qualifier is needed: inside this struct the bare name means the struct itself.
    proto::HostControlResult result;
    bool operator==(const HostControlResult&) const = default;
  };
  struct Monitors {
    std::vector<proto::MonitorInfo> monitors;
    bool operator==(const Monitors&) const = default;
  };
  struct EncoderInfo {
    proto::EncoderInfo info;
    bool operator==(const EncoderInfo&) const = default;
  };
  struct HostLocked {
    bool locked = false;
    bool operator==(const HostLocked&) const = default;
  };
  struct CursorImage {
    proto::CursorImage image;
    bool operator==(const CursorImage&) const = default;
  };
  struct ClipboardText {
    std::string text;
    bool operator==(const ClipboardText&) const = default;
  };
  struct ClipboardImage {
    std::vector<std::uint8_t> png;
    bool operator==(const ClipboardImage&) const = default;
  };
  struct ClipboardFiles {
    std::vector<proto::ClipboardFileEntry> files;
    bool operator==(const ClipboardFiles&) const = default;
  };
  struct Audio {
    std::vector<std::uint8_t> data;
    std::uint64_t pts_us = 0;
    bool operator==(const Audio&) const = default;
  };
  struct FileOpResponse {
    proto::FileOpResponse response;
    bool operator==(const FileOpResponse&) const = default;
  };
  struct FileTransferAck {
    std::uint64_t transfer_id = 0;
    std::uint64_t written_through = 0;
    bool operator==(const FileTransferAck&) const = default;
  };
  struct FileTransferChunk {
    std::vector<std::uint8_t> bytes;
    std::uint64_t transfer_id = 0;
    std::uint64_t offset = 0;
    bool eof = false;
    bool operator==(const FileTransferChunk&) const = default;
  };
  struct FileTransferPressure {
    std::uint8_t level = 0;
    bool operator==(const FileTransferPressure&) const = default;
  };
  // Produced on the main loop's one-second tick. A tick whose sample yields no figures sends
  // nothing, and a path switch restarts the baseline.
  struct NetStats {
    double rtt_ms = 0;
    double loss_pct = 0;
    bool operator==(const NetStats&) const = default;
  };

  using Value = std::variant<Connecting, Paired, PathChanged, CursorShape, CursorPosition,
                             HostControlResult, Monitors, EncoderInfo, HostLocked, CursorImage,
                             ClipboardText, ClipboardImage, ClipboardFiles, Audio, FileOpResponse,
                             FileTransferAck, FileTransferChunk, FileTransferPressure, NetStats>;

  // The constraint also keeps this template from capturing a non-const ViewerEvent lvalue, which
  // must go to the copy constructor.
  template <class Case>
    requires std::is_constructible_v<Value, Case&&>
  ViewerEvent(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: every case is an event

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }
  // Throws std::bad_variant_access when another case is held. The reference lives only as long as
  // the event.
  template <class Case>
  const Case& as() const {
    return std::get<Case>(value);
  }

  Value value;

  // Different cases are unequal; within one case floating-point fields compare exactly, so a NaN
  // makes an event unequal even to itself.
  bool operator==(const ViewerEvent&) const = default;
};

}  // namespace kestrova::viewer_core
