#include "kestrova/clipboard_sync/session_clipboard.hpp"

namespace kestrova::clipboard_sync {

SessionClipboard start_session_clipboard(boost::asio::any_io_executor ex, MainThreadClipboard clipboard,
                                         std::string session_id, viewer_core::QueueSender<proto::InputEvent> input,
                                         viewer_core::QueueSender<proto::FileStreamClient> file_ops) {
  auto policy = std::make_shared<ClipboardPolicyGate>(std::move(session_id));
  auto writer = std::make_shared<HostClipboardWriter>(clipboard, policy);
  auto task = start_clipboard_poll(std::move(ex), {.clipboard = std::move(clipboard), .policy = policy},
                                   std::move(input), std::move(file_ops));
  return {std::move(task), std::move(writer), std::move(policy)};
}

}  // namespace kestrova::clipboard_sync
