#pragma once
// The file-operation, file-transfer and clipboard-file page events. They exist only in
// the "multi-" form with `session_id` as the first key; called without a session id an
// emitter does nothing at all (no event, no log, no encoding). A failed emit is logged
// at WARN ("emit <event> failed") and dropped.

#include "kestrova/multi_session/page_events.hpp"
#include "kestrova/proto/file_result.hpp"
#include "kestrova/proto/host_status.hpp"
#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/shell/held_chunks.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::multi_session {

void emit_file_op_response(shell::EventEmitter& events, const proto::FileOpResponse& response,
                           const SessionId& session_id);
void emit_file_transfer_ack(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t written_through,
                            const SessionId& session_id);
// With `held` the bytes stay in the core, owned by the session, and the event names them
// (`bytes_ref`, `length`); past the session's bound the ref fails with the reason when
// taken. Without `held` they go as `bytes_b64`.
void emit_file_transfer_chunk(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t offset,
                              std::vector<std::uint8_t> bytes, bool eof, const SessionId& session_id,
                              shell::HeldChunks* held = nullptr);
// A chunk already held under `ref`.
void emit_held_file_transfer_chunk(shell::EventEmitter& events, std::uint64_t transfer_id, std::uint64_t offset,
                                   std::uint64_t ref, std::uint64_t length, bool eof, const SessionId& session_id);
void emit_file_transfer_pressure(shell::EventEmitter& events, std::uint8_t level, const SessionId& session_id);
// Logs one INFO record (session id and the number of files) before sending.
void emit_clipboard_file_list(shell::EventEmitter& events, const std::vector<proto::ClipboardFileEntry>& files,
                              const SessionId& session_id);

}  // namespace kestrova::multi_session
