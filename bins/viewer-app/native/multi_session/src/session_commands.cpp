/*
 * Carries out the page's session commands: open, close, list, and sending input or file
 * operations. Opening builds two queues, the clipboard hooks, the video forwarder and the chunk
 * coalescer, starts the session task with the receiving ends, and files the sending ends in the
 * registry. Later commands find the session there by id and only queue a message. Status flows the
 * other way, through the callbacks that session_page binds to the session.
 */
#include "kestrova/multi_session/session_commands.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/multi_session/event_sink.hpp"
#include "kestrova/multi_session/lifecycle.hpp"
#include "kestrova/multi_session/lossy_event_filter.hpp"
#include "kestrova/multi_session/page_events.hpp"
#include "kestrova/multi_session/session_task.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "log_target.hpp"

#include <fmt/format.h>

namespace kestrova::multi_session {

namespace {

// How a log record shows an optional text: Some("x") or None.
std::string debug_text(const std::optional<std::string>& v) {
  // The debug format quotes and escapes the text, so a"b is logged as Some("a\"b") and cannot be
  // mistaken for the end of the value.
  return v ? fmt::format("Some({:?})", *v) : std::string("None");
}

// "error" and any unknown name both end as error. The names differ from those session_status
// knows: "paired" would come out as error here.
LifecycleStatus lifecycle_status(std::string_view status) {
  if (status == "connecting") return LifecycleStatus::connecting;
  if (status == "connected") return LifecycleStatus::connected;
  if (status == "disconnected") return LifecycleStatus::disconnected;
  if (status == "idle") return LifecycleStatus::idle;
  return LifecycleStatus::error;
}

// Here "connected" has no entry and would give error; the matching state is "paired".
SessionStatus session_status(std::string_view status) {
  if (status == "idle") return SessionStatus::idle;
  if (status == "awaiting") return SessionStatus::awaiting;
  if (status == "connecting") return SessionStatus::connecting;
  if (status == "paired") return SessionStatus::paired;
  if (status == "reconnecting") return SessionStatus::reconnecting;
  return SessionStatus::error;
}

// The session task's reports and sinks, bound to this session.
SessionTaskPage session_page(const SessionServices& services, const MultiOpenArgs& open,
                             std::shared_ptr<video_forward::VideoForwarder> video, const SessionClipboardHooks& clip,
                             std::shared_ptr<FileChunkCoalescer> chunks) {
  // The callbacks capture copies of the id, labels and shared pointers, because the task may call
  // them long after multi_open and its arguments are gone.
  SessionTaskPage page;
  page.lifecycle = [events = services.events, id = open.session_id, device = open.target_device_id,
                    label = open.target_label, on_resolved = clip.on_resolved, chunks](
                       std::string_view status, std::optional<std::string> error,
                       std::optional<LifecyclePolicy> policy) {
    // Runs before the event goes out and before the policy is moved into it, so the clipboard side
    // knows the policy by the time the page hears "connected".
    if (status == "connected" && on_resolved) on_resolved(policy);
    // Sends the gathered file chunks first, so the page gets them ahead of the status change that
    // follows them.
    chunks->flush();
    emit_lifecycle(*events, {.session_id = id,
                             .status = lifecycle_status(status),
                             .target_device_id = device,
                             .target_label = label,
                             .error = std::move(error),
                             .effective_policy = std::move(policy)});
  };
  page.session_event = [events = services.events, id = open.session_id, chunks](
                           std::string_view status, std::optional<std::string> message,
                           std::optional<RelayInfo> relay, std::optional<std::uint32_t> remaining) {
    chunks->flush();
    // The id is set every time, so this always goes out as multi-session-event.
    emit(*events, {.status = session_status(status),
                   .message = std::move(message),
                   .path = std::nullopt,
                   .relay = std::move(relay),
                   .session_id = id,
                   .reconnect_remaining_secs = remaining});
  };
  // Audio and the cursor are bounded while the page falls behind, across attempts.
  page.event_sink = [events = std::make_shared<LossyEventFilter>(services.events), clipboard = clip.writer,
                     id = open.session_id, held = services.held_chunks, chunks](
                        std::optional<RelayInfo> relay, std::shared_ptr<std::atomic<bool>> paired) {
    // `events` is the filter created once with the lambda, so the sinks of all attempts share one
    // backlog. A filter made per call would start counting from zero while the page still had
    // older events waiting.
    return make_session_event_sink({.events = events,
                                    .clipboard = clipboard,
                                    .relay = std::move(relay),
                                    .session_id = id,
                                    .held_chunks = held,
                                    .file_chunks = chunks,
                                    .paired_since_failure = std::move(paired)});
  };
  // Each call makes a new sink on the same forwarder, which the lambda keeps alive.
  page.video_sink = [video = std::move(video)] { return video->make_sink(); };
  return page;
}

// Chunks gather across attempts; the session's state sends what gathered before it. A
// transfer whose host sends past the session's bound is cancelled on the host, under a
// request id the page never uses (its ids start at 1), so the page drops the answer.
std::shared_ptr<FileChunkCoalescer> session_chunks(const SessionServices& services, const std::string& session_id,
                                                   const FileOpSender& file_ops) {
  // The cancel callback holds its own copy of the sender, so it works without the registry and its
  // lock. A refused send is ignored.
  return std::make_shared<FileChunkCoalescer>(
      services.events, session_id, services.held_chunks, [file_ops](std::uint64_t transfer_id) {
        (void)file_ops.send(proto::file_stream_client::Request{
            .req = {.request_id = 0, .op = proto::file_op::CancelTransfer{.transfer_id = transfer_id}}});
      });
}

// Aborts the tasks of an entry that left the registry; its senders go with it, and what
// its chunks gathered goes before whatever the page hears next of the id.
void retire(std::optional<SessionEntry> entry) {
  // No entry is the normal case, for example on the first open of an id. Nothing is reported to
  // the page from here; multi_close sends its own "disconnected".
  if (!entry) return;
  entry->abort_tasks();
  if (entry->file_chunks) entry->file_chunks->close();
}

}  // namespace

// Success means only that the session was set up and its task started. Whether it connects is
// reported later through the page callbacks.
Result<void> multi_open(MultiSessionState& registry, const SessionServices& services, MultiOpenArgs open) {
  log::info(kRegistryLogTarget, "multi_open invoked",
            {{"session_id", open.session_id},
             {"target_device_id", debug_text(open.target_device_id)},
             {"target_label", debug_text(open.target_label)}});
  // Checked before anything is touched, so an empty id neither replaces a session nor emits an
  // event.
  if (open.session_id.empty()) return Error(std::string(kSessionIdEmpty));

  // A session under the same id gives way without a "disconnected".
  retire(registry.remove(open.session_id));

  // Sent before the task starts, so "connecting" comes ahead of anything the task reports.
  emit_lifecycle(*services.events, {.session_id = open.session_id,
                                    .status = LifecycleStatus::connecting,
                                    .target_device_id = open.target_device_id,
                                    .target_label = open.target_label});

  // The receiving ends of both queues go to the task. The sending ends are copied to the clipboard
  // hooks, the forwarder and the coalescer before the originals move into the entry.
  auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
  auto [file_op_tx, file_op_rx] = make_file_op_queue();

  SessionClipboardHooks clip;
  // Without the hook, clip stays default-constructed, and session_page skips the empty
  // on_resolved.
  if (services.start_clipboard) clip = services.start_clipboard(open.session_id, input_tx, file_op_tx);

  // When the page falls behind on video, the host is asked for a fresh keyframe.
  auto keyframe_tx = input_tx;
  // The forwarder's callback owns its own sender, because input_tx is moved into the entry further
  // down. A keyframe request thus joins the same queue as the user's input.
  auto video = std::make_shared<video_forward::VideoForwarder>(video_forward::VideoForwarderConfig{
      .session_id = open.session_id,
      .on_video = open.on_video,
      .frame_server = services.frame_server,
      .request_keyframe =
          [keyframe_tx] {
            (void)keyframe_tx.send(proto::input_event::HostControl{.cmd = proto::HostControlCmd::ForceKeyframe{}});
          },
  });

  auto chunks = session_chunks(services, open.session_id, file_op_tx);
  // The page callbacks and the registry entry share the forwarder and the coalescer, so they are
  // passed as copies here and moved only into the entry.
  auto page = session_page(services, open, video, clip, chunks);
  SessionTaskParams params{.session_id = open.session_id,
                           .args = open.args,
                           .input = std::move(input_rx),
                           .file_ops = std::move(file_op_rx)};
  // The task runs before its entry is registered; until the insert below, commands for the id do
  // not reach it. `open` must stay intact up to here, since params copies from it and the entry
  // takes the rest afterwards.
  auto task = SessionTask::start(services.runtime, services.task_env(), std::move(page), std::move(params));

  SessionEntry entry;
  entry.session_task_handle.emplace(std::move(task));
  // Only the task handle is taken; session_page has already copied the writer and on_resolved.
  entry.clipboard_task_handle = std::move(clip.task);
  entry.input_tx = std::move(input_tx);
  entry.file_op_tx = std::move(file_op_tx);
  entry.target_device_id = std::move(open.target_device_id);
  entry.target_label = std::move(open.target_label);
  entry.video = std::move(video);
  entry.file_chunks = std::move(chunks);
  // Another open of the same id may have slipped in since the removal: the last wins.
  retire(registry.insert(std::move(open.session_id), std::move(entry)));
  return {};
}

void multi_close(MultiSessionState& registry, const SessionServices& services, std::string_view session_id) {
  auto entry = registry.remove(session_id);
  // An unknown id is ignored without an event, so closing twice emits a single "disconnected".
  if (!entry) return;
  if (services.disable_keyboard_capture) services.disable_keyboard_capture(session_id);
  entry->abort_tasks();
  // The entry's senders are dropped here rather than at the end of the function, so they are gone
  // before the page hears "disconnected".
  entry->input_tx.reset();
  entry->file_op_tx.reset();
  // Closed before the event below, so gathered chunks do not trail after "disconnected".
  if (entry->file_chunks) entry->file_chunks->close();
  emit_lifecycle(*services.events, {.session_id = std::string(session_id),
                                    .status = LifecycleStatus::disconnected,
                                    .target_device_id = entry->target_device_id,
                                    .target_label = entry->target_label});
}

std::string no_room_toward_host(std::string_view session_id, const SessionServices::FileOpRoom& room) {
  // The shift turns bytes into whole MiB and rounds down: 8388608 reads as 8, 1572864 as 1.
  return fmt::format("session {}: the queue toward the host has held {} MiB or more for {} ms; the host is not taking "
                     "uploads",
                     session_id, room.max_bytes >> 20, room.wait.count());
}

void set_native_decode(MultiSessionState& registry, std::string_view session_id, bool enabled) {
  (void)registry.set_native_decode(session_id, enabled);
}

// list() returns a copy taken under the registry's lock, so the text is built without holding it.
// An empty registry gives "[]".
std::string multi_list(const MultiSessionState& registry) {
  std::string out = "[";
  bool first = true;
  for (const auto& record : registry.list()) {
    if (!first) out += ',';
    first = false;
    append_lifecycle_json(record, out);
  }
  out += ']';
  return out;
}

Result<void> multi_send_input(MultiSessionState& registry, std::string_view session_id, proto::InputEvent event) {
  return registry.send_input(session_id, std::move(event));
}

Result<void> multi_host_control(MultiSessionState& registry, std::string_view session_id, proto::HostControlCmd cmd) {
  // Shares the queue with keyboard and mouse events, so it keeps its place among them and is
  // discarded with them if an attempt fails while it waits.
  return registry.send_input(session_id, proto::input_event::HostControl{.cmd = std::move(cmd)});
}

Result<void> multi_file_op(MultiSessionState& registry, std::string_view session_id, proto::FileOpRequest req) {
  if (const auto* start = std::get_if<proto::file_op::StartDownload>(&req.op)) {
    // The coalescer hears of the restart before the request is queued, hence before the host can
    // answer it. `start` points into req, so it must not be used after the move below.
    if (auto chunks = registry.file_chunks(session_id)) chunks->restarted(start->transfer_id);
  }
  return registry.send_file_op(session_id, proto::file_stream_client::Request{.req = std::move(req)});
}

Result<void> multi_file_upload_chunk(MultiSessionState& registry, std::string_view session_id,
                                     std::uint64_t transfer_id, std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  // Uses the same queue as the file requests, so a chunk stays behind the requests queued before
  // it.
  return registry.send_file_op(session_id, proto::file_stream_client::UploadChunk{
                                               .transfer_id = transfer_id, .offset = offset, .bytes = std::move(bytes)});
}

Result<void> multi_file_download_credit(MultiSessionState& registry, std::string_view session_id,
                                        std::uint64_t transfer_id, std::uint64_t bytes) {
  // Fails with the same texts as the other file operations if the session or its queue is gone.
  return registry.send_file_op(session_id,
                               proto::file_stream_client::DownloadCredit{.transfer_id = transfer_id, .bytes = bytes});
}

}  // namespace kestrova::multi_session
