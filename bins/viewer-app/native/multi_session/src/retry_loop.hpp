#pragma once
// The connection attempts of one resolved session under the reconnect policy.

#include "kestrova/error.hpp"
#include "kestrova/multi_session/cancel_gate.hpp"
#include "kestrova/multi_session/resolve_session.hpp"
#include "kestrova/multi_session/session_task.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace kestrova::multi_session {

// Success when the engine ended the session cleanly; otherwise the final text as the
// error's message(). `page` reports pass the task's gate already; the attempt's sinks
// are put behind `task_gate` and a gate of their own, closed when the attempt ends.
boost::asio::awaitable<Result<void>> retry_loop(const SessionTaskEnv& env, const SessionTaskPage& page,
                                                const ConnectArgs& args, ResolvedSession resolved,
                                                viewer_core::InputQueue& input, viewer_core::FileOpQueue& file_ops,
                                                std::shared_ptr<const CancelGate> task_gate);

// What waits on the input queue when a failed attempt has been handled: keyboard,
// mouse and host-control events go (they were meant for a screen the user no longer
// sees); the newest clipboard text and every clipboard file list stay, so the host's
// clipboard stays in step; everything else stays as it is.
void discard_stale_input(viewer_core::InputQueue& input);

}  // namespace kestrova::multi_session
