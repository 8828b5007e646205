/*
 * One policy gate ties a session's two directions together: the poll task and the host writer
 * share it, and on_resolved decides it. Until that hook is called the poll sends nothing, while
 * host writes are let through. Ownership is shared, so the gate lives as long as the last of the
 * three that holds it.
 */
#include "kestrova/clipboard_sync/session_clipboard.hpp"

namespace kestrova::clipboard_sync {

multi_session::SessionClipboardHooks start_session_clipboard(boost::asio::any_io_executor ex,
                                                             MainThreadClipboard clipboard, std::string session_id,
                                                             multi_session::InputSender input,
                                                             multi_session::FileOpSender file_ops) {
  auto policy = std::make_shared<ClipboardPolicyGate>(std::move(session_id));
  // The writer takes a copy of clipboard, because the poll's context takes the original by move on
  // the next statement; the order matters.
  auto writer = std::make_shared<HostClipboardWriter>(clipboard, policy);
  auto task = start_clipboard_poll(std::move(ex), {.clipboard = std::move(clipboard), .policy = policy},
                                   std::move(input), std::move(file_ops));
  return {
      .task = multi_session::TaskHandle(std::move(task)),
      .writer = std::move(writer),
      .on_resolved =
          [policy](const std::optional<multi_session::LifecyclePolicy>& p) {
            // A session without a policy and a policy that says nothing both arrive as nullopt,
            // which the gate takes as allowed.
            policy->decide(p ? p->allow_clipboard : std::nullopt);
          },
  };
}

SessionClipboardStarter session_clipboard_starter(boost::asio::any_io_executor ex, MainThreadClipboard clipboard) {
  return [ex = std::move(ex), clipboard = std::move(clipboard)](std::string session_id,
                                                                multi_session::InputSender input,
                                                                multi_session::FileOpSender file_ops) {
    // The captured executor and clipboard are copied for each call, so one starter can serve many
    // sessions; they all share the same backend.
    return start_session_clipboard(ex, clipboard, std::move(session_id), std::move(input), std::move(file_ops));
  };
}

}  // namespace kestrova::clipboard_sync
