#pragma once
// The session event sink: every ViewerEvent of a connection attempt becomes one page
// event, or a write to the local clipboard (host clipboard text and images). Built anew
// by the session task for every attempt and handed to run_session.
//
//   auto paired = std::make_shared<std::atomic<bool>>(false);
//   auto sink = make_session_event_sink({.events = emitter, .clipboard = clipboard,
//                                        .relay = relay, .session_id = id,
//                                        .paired_since_failure = paired,
//                                        .cancelled = attempt_cancelled});
//   co_await run_session(addr, pin, auth, sink, video, input, file_ops);
//   if (paired->exchange(false)) ...  // the attempt paired: the reconnect budget restarts
//
// Callable from several threads at once; it takes no lock of its own and emits
// synchronously on the caller's thread.

#include "kestrova/multi_session/file_chunk_coalescer.hpp"
#include "kestrova/multi_session/local_clipboard_writer.hpp"
#include "kestrova/multi_session/session_event.hpp"
#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/shell/held_chunks.hpp"
#include "kestrova/viewer_core/sinks.hpp"
#include "kestrova/viewer_core/viewer_event.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::multi_session {

struct SessionSinkContext {
  std::shared_ptr<shell::EventEmitter> events{};
  std::shared_ptr<LocalClipboardWriter> clipboard{};  // none: host clipboard writes are dropped
  std::optional<RelayInfo> relay{};
  std::optional<std::string> session_id{};
  // Where file chunks are held for the page; none: their bytes go in the event.
  std::shared_ptr<shell::HeldChunks> held_chunks{};
  // Gathers file chunks while the page is behind (holding them in `held_chunks` itself);
  // none: each chunk is its own event.
  std::shared_ptr<FileChunkCoalescer> file_chunks{};
  // Set (release) when the engine reports Paired; the reconnect loop reads and clears it.
  std::shared_ptr<std::atomic<bool>> paired_since_failure{};
  // Set once the attempt has been given up (the session closed): from then on the sink
  // drops every event, so nothing reaches the page after "disconnected".
  std::shared_ptr<const std::atomic<bool>> cancelled{};
};

// Converts and hands over one event; never fails towards the caller.
void on_session_event(const SessionSinkContext& context, viewer_core::ViewerEvent event);

viewer_core::EventSink make_session_event_sink(SessionSinkContext context);

}  // namespace kestrova::multi_session
