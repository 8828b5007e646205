/*
 * Writes the page events about files: operation responses, transfer acknowledgements, chunks,
 * pressure levels and clipboard file lists. Each emitter drops its event when there is no session
 * id, then gives a shared helper a callback that writes the event's own keys. The helper wraps
 * them in one object and passes the text on for delivery, where a failure is logged. Chunk bytes
 * go either inside the event or, when a store is given, into that store with a reference in the
 * event.
 */
#include "kestrova/multi_session/file_events.hpp"

#include "emit_payload.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "log_target.hpp"

#include <utility>

namespace kestrova::multi_session {

namespace {

// `session_id` first, then the event's own keys.
template <class Body>
void send(shell::EventEmitter& events, std::string_view name, std::string_view session_id, Body&& body) {
  // The writer appends to this string, so the string may be moved away only after the object has
  // been closed.
  std::string payload;
  proto::JsonWriter w(payload);
  w.begin_object();
  w.key("session_id");
  w.string(session_id);
  body(w);
  w.end_object();
  emit_payload(events, name, std::move(payload), "emit " + std::string(name) + " failed", kEventsLogTarget);
}

}  // namespace

void emit_file_op_response(shell::EventEmitter& events, const proto::FileOpResponse& response,
                           const SessionId& session_id) {
  // An event without a session could not be matched to a view on the page, so it is dropped
  // without a log line.
  if (!session_id) return;
  send(events, "multi-file-op-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("resp");
    w.begin_object();
    w.key("request_id");
    w.integer(response.request_id);
    w.key("result");
    proto::write_json(w, response.result);
    w.end_object();
  });
}

void emit_file_transfer_ack(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t written_through,
                            const SessionId& session_id) {
  if (!session_id) return;
  send(events, "multi-file-transfer-ack-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("transfer_id");
    w.integer(transfer_id);
    w.key("written_through");
    w.integer(written_through);
  });
}

void emit_file_transfer_chunk(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t offset,
                              std::vector<std::uint8_t> bytes, bool eof, const SessionId& session_id,
                              shell::HeldChunks* held) {
  if (!session_id) return;
  if (held) {
    // Taken before the move below, which hands the bytes to the store; the event still has to
    // state their length.
    const std::uint64_t length = bytes.size();
    auto ref = held->hold(*session_id, std::move(bytes));
    // A refused chunk still gets a reference, one that stands for the error text. The event keeps
    // its usual shape and the page meets the failure when it follows the reference.
    const auto taken_as = ref ? *ref : held->hold_refusal(*session_id, ref.error().message());
    return emit_held_file_transfer_chunk(events, transfer_id, offset, taken_as, length, eof, session_id);
  }
  // Without a store the bytes are written as base64, which grows them by a third: 3 bytes become 4
  // characters.
  send(events, "multi-file-transfer-chunk-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("transfer_id");
    w.integer(transfer_id);
    w.key("offset");
    w.integer(offset);
    w.key("bytes_b64");
    w.base64(bytes);
    w.key("eof");
    w.boolean(eof);
  });
}

// Uses the same event name as the inline form; the page tells them apart by the keys, bytes_ref
// with length here and bytes_b64 there. The caller must already have put the bytes, or a refusal,
// into the store.
void emit_held_file_transfer_chunk(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t offset,
                                   std::uint64_t ref, std::uint64_t length, bool eof, const SessionId& session_id) {
  if (!session_id) return;
  send(events, "multi-file-transfer-chunk-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("transfer_id");
    w.integer(transfer_id);
    w.key("offset");
    w.integer(offset);
    w.key("bytes_ref");
    w.integer(ref);
    w.key("length");
    w.integer(length);
    w.key("eof");
    w.boolean(eof);
  });
}

void emit_file_transfer_pressure(shell::EventEmitter& events, std::uint8_t level, const SessionId& session_id) {
  if (!session_id) return;
  send(events, "multi-file-transfer-pressure-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("level");
    // Widened from one byte so that the writer gets the same integer type as for the other
    // numbers.
    w.integer(std::uint64_t{level});
  });
}

void emit_clipboard_file_list(shell::EventEmitter& events, const std::vector<proto::ClipboardFileEntry>& files,
                              const SessionId& session_id) {
  if (!session_id) return;
  // Stays below the session check because it reads the id. It logs the number of files, not their
  // names.
  log::info(kEventsLogTarget, "emit multi-clipboard-file-list-event (host→viewer announcement)",
            {{"session_id", *session_id}, {"n", files.size()}});
  send(events, "multi-clipboard-file-list-event", *session_id, [&](proto::JsonWriter& w) {
    w.key("files");
    proto::write_json(w, files);
  });
}

}  // namespace kestrova::multi_session
