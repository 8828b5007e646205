#pragma once
// Everything clipboard of one open session, started together by multi_open: the poll
// task, the writer its event sink hands host values to, and the policy gate the session
// task decides once the session is resolved.
//
//   auto clip = start_session_clipboard(runtime, {post, backend}, session_id, input_tx, file_op_tx);
//   entry.clipboard_task_handle.emplace(std::move(clip.poll_task));   // aborted by multi_close
//   sink_context.clipboard = clip.writer;
//   ... once resolved: clip.policy->decide(policy ? policy->allow_clipboard : std::nullopt);

#include "kestrova/clipboard_sync/clipboard_poll.hpp"
#include "kestrova/clipboard_sync/host_clipboard_writer.hpp"

#include <memory>
#include <string>

namespace kestrova::clipboard_sync {

struct SessionClipboard {
  viewer_core::JoinHandle<void> poll_task;
  std::shared_ptr<HostClipboardWriter> writer;
  std::shared_ptr<ClipboardPolicyGate> policy;
};

// `input` and `file_ops` are the session's second sending ends of its two queues.
SessionClipboard start_session_clipboard(boost::asio::any_io_executor ex, MainThreadClipboard clipboard,
                                         std::string session_id, viewer_core::QueueSender<proto::InputEvent> input,
                                         viewer_core::QueueSender<proto::FileStreamClient> file_ops);

}  // namespace kestrova::clipboard_sync
