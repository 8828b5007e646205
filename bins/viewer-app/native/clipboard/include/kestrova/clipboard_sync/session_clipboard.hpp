#pragma once
// Everything clipboard of one open session, as multi_open starts it: the poll task, the
// writer its event sink hands host values to, and the hook that tells it the session's
// policy once the session task has resolved the session.
//
//   services.start_clipboard = session_clipboard_starter(runtime, {post, backend});

#include "kestrova/clipboard_sync/clipboard_poll.hpp"
#include "kestrova/clipboard_sync/host_clipboard_writer.hpp"
#include "kestrova/multi_session/session_commands.hpp"

#include <functional>
#include <string>

namespace kestrova::clipboard_sync {

// `input` and `file_ops` are the session's second sending ends of its two queues. The
// sync holds back until on_resolved has been called (see ClipboardPolicyGate).
multi_session::SessionClipboardHooks start_session_clipboard(boost::asio::any_io_executor ex,
                                                             MainThreadClipboard clipboard, std::string session_id,
                                                             multi_session::InputSender input,
                                                             multi_session::FileOpSender file_ops);

using SessionClipboardStarter = std::function<multi_session::SessionClipboardHooks(
    std::string session_id, multi_session::InputSender input, multi_session::FileOpSender file_ops)>;

// The hook SessionServices::start_clipboard takes: every session's sync on `ex`.
SessionClipboardStarter session_clipboard_starter(boost::asio::any_io_executor ex, MainThreadClipboard clipboard);

}  // namespace kestrova::clipboard_sync
