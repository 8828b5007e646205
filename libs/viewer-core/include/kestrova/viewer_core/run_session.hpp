#pragma once
// One connection attempt of one remote session: join the host through the relay, agree
// end-to-end keys, run the session's streams and tasks until the input queue closes or
// something fails, then shut down in order.
//
//   auto [input_tx, input] = make_unbounded_queue<proto::InputEvent>();
//   auto [file_tx, file_ops] = make_unbounded_queue<proto::FileStreamClient>();
//   for (;;) {  // the caller's reconnect policy
//     auto r = co_await run_session(relay, fingerprint, auth, events, video, input, file_ops);
//     if (r) break;                // the input queue closed: the session is over
//     ...                          // r.error().message() says why this attempt ended
//   }
//
// Success means only that the input queue closed. A relay refusal ends the attempt with
// "relay error: {}" as the innermost cause, carrying the relay's own words.
// Dropping the attempt (cancelling the awaiting coroutine) aborts its tasks and closes
// its connections; no sink is called after that.

#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/viewer_core/sinks.hpp"
#include "kestrova/viewer_core/socket_addr.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"
#include "kestrova/viewer_core/viewer_auth.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrova::viewer_core {

using RelayFingerprint = std::array<std::uint8_t, 32>;
using InputQueue = QueueReceiver<proto::InputEvent>;
using FileOpQueue = QueueReceiver<proto::FileStreamClient>;

// The queues are borrowed for the call only; values not taken stay queued.
boost::asio::awaitable<Result<void>> run_session(SocketAddr relay_addr,
                                                 std::optional<RelayFingerprint> relay_fingerprint,
                                                 ViewerAuth auth, EventSink events,
                                                 VideoSink video, InputQueue& input,
                                                 FileOpQueue& file_ops);

}  // namespace kestrova::viewer_core
