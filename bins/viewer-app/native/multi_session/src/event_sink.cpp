/*
 * Routes what the session engine reports to the page and the clipboard. The sink made at the end
 * owns a context and passes it with each event to one dispatcher, which first checks for
 * cancellation, then flushes gathered file chunks where order matters, then picks the emitter by
 * the event's type. State changes become session status records, clipboard contents go to the
 * clipboard writer, and file chunks go through the coalescer when there is one.
 */
#include "kestrova/multi_session/event_sink.hpp"

#include "kestrova/multi_session/file_events.hpp"
#include "kestrova/multi_session/page_events.hpp"

#include <type_traits>
#include <utility>

namespace kestrova::multi_session {

namespace {

namespace ve = viewer_core;

// The relay and the session id come from the context, so a status record repeats them even when
// only the path has changed.
void emit_status(const SessionSinkContext& c, SessionStatus status, std::optional<std::string> path) {
  emit(*c.events, SessionEvent{
                      .status = status,
                      .message = std::nullopt,
                      .path = std::move(path),
                      .relay = c.relay,
                      .session_id = c.session_id,
                      .reconnect_remaining_secs = std::nullopt,
                  });
}

// The file events and the session's state keep their order with the file chunks; audio,
// the cursor and the like do not depend on it.
bool ordered_with_chunks(const viewer_core::ViewerEvent& event) {
  return std::visit(
      [](const auto& e) {
        using E = std::remove_cvref_t<decltype(e)>;
        // FileTransferChunk is left out on purpose: flushing before each chunk would send the
        // pieces one by one and leave nothing to gather. A new event type whose place among the
        // chunks matters has to be added here, as the compiler will not ask for it.
        return std::is_same_v<E, ve::ViewerEvent::Connecting> || std::is_same_v<E, ve::ViewerEvent::Paired> ||
               std::is_same_v<E, ve::ViewerEvent::PathChanged> || std::is_same_v<E, ve::ViewerEvent::ClipboardFiles> ||
               std::is_same_v<E, ve::ViewerEvent::FileOpResponse> ||
               std::is_same_v<E, ve::ViewerEvent::FileTransferAck> ||
               std::is_same_v<E, ve::ViewerEvent::FileTransferPressure>;
      },
      event.value);
}

}  // namespace

void on_session_event(const SessionSinkContext& c, viewer_core::ViewerEvent event) {
  // Comes before the flush, so an event arriving after cancellation does not push out gathered
  // chunks either. A context without the flag counts as not cancelled.
  if (c.cancelled && c.cancelled->load(std::memory_order_acquire)) return;
  auto& events = *c.events;
  const auto& id = c.session_id;
  // Has to run before the dispatch. If bytes 0 to 99 of a transfer are still gathered when a
  // FileOpResponse arrives, they are handed over first and the response follows them.
  if (c.file_chunks && ordered_with_chunks(event)) c.file_chunks->flush();
  // The event is visited by mutable reference so that texts, images and chunk bytes can be moved
  // out instead of copied.
  std::visit(
      [&](auto& e) {
        using E = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ve::ViewerEvent::Connecting>) {
          emit_status(c, SessionStatus::connecting, std::nullopt);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::Paired>) {
          // Set before the emit: the flag reports what the engine saw, not what the page got.
          if (c.paired_since_failure) c.paired_since_failure->store(true, std::memory_order_release);
          // Pairing is reported with the relay path; a later PathChanged event is what switches
          // the page to "direct".
          emit_status(c, SessionStatus::paired, "relay");
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::PathChanged>) {
          // A change of path keeps the status at paired, so the page sees the same state with
          // another path.
          emit_status(c, SessionStatus::paired, e.direct ? "direct" : "relay");
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::CursorShape>) {
          emit_cursor(events, e.kind, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::CursorPosition>) {
          emit_cursor_position(events, e.x, e.y, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::HostControlResult>) {
          emit_host_control(events, e.result.cmd, e.result.error, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::Monitors>) {
          emit_monitors(events, e.monitors, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::EncoderInfo>) {
          emit_encoder(events, e.info.backend, e.info.hardware, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::HostLocked>) {
          emit_host_locked(events, e.locked, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::CursorImage>) {
          emit_cursor_image(events, e.image.png, e.image.hotspot_x, e.image.hotspot_y, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::ClipboardText>) {
          // Without a clipboard writer in the context the text is dropped, and so is an image
          // below.
          if (c.clipboard) c.clipboard->write_clipboard_text(std::move(e.text));
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::ClipboardImage>) {
          if (c.clipboard) c.clipboard->write_clipboard_image(std::move(e.png));
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::ClipboardFiles>) {
          emit_clipboard_file_list(events, e.files, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::Audio>) {
          emit_audio(events, e.pts_us, e.data, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::FileOpResponse>) {
          emit_file_op_response(events, e.response, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::FileTransferAck>) {
          emit_file_transfer_ack(events, e.transfer_id, e.written_through, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::FileTransferChunk>) {
          if (c.file_chunks) {
            // The coalescer may join this chunk with its neighbours, so one engine event need not
            // give one page event.
            c.file_chunks->chunk(e.transfer_id, e.offset, std::move(e.bytes), e.eof);
          } else {
            // Here each chunk is its own page event. With a null chunk store the bytes travel
            // inside the event; otherwise the event carries a reference to them.
            emit_file_transfer_chunk(events, e.transfer_id, e.offset, std::move(e.bytes), e.eof, id,
                                     c.held_chunks.get());
          }
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::FileTransferPressure>) {
          emit_file_transfer_pressure(events, e.level, id);
        } else if constexpr (std::is_same_v<E, ve::ViewerEvent::NetStats>) {
          emit_netstats(events, e.rtt_ms, e.loss_pct, id);
        } else {
          // The condition depends on E, so it fails only when this branch is instantiated: a new
          // event type without a branch above stops the build.
          static_assert(!sizeof(E), "every ViewerEvent case is dispatched");
        }
      },
      event.value);
}

viewer_core::EventSink make_session_event_sink(SessionSinkContext context) {
  // The context moves into the callable, so its shared objects stay referenced for as long as the
  // sink keeps that callable.
  return viewer_core::make_event_sink(
      [c = std::move(context)](viewer_core::ViewerEvent event) { on_session_event(c, std::move(event)); });
}

}  // namespace kestrova::multi_session
