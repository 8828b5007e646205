/*
 * Starts one viewer attempt and waits for its result. The public entry point fills in the default
 * time limits and forwards to the variant that takes them, which builds the attempt, gives it a
 * strand and spawns it there. The caller's coroutine stays suspended until the attempt has
 * returned.
 */
#include "kestrova/viewer_core/run_session.hpp"

#include "attempt.hpp"
#include "session_timings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::viewer_core {

namespace asio = boost::asio;

namespace {

// Taking the pointer by value puts the attempt in this coroutine's frame, so it lives exactly as
// long as the run that uses it.
asio::awaitable<Result<void>> run_attempt(std::unique_ptr<Attempt> attempt) {
  co_return co_await attempt->run();
}

}  // namespace

asio::awaitable<Result<void>> run_session(SocketAddr relay_addr,
                                          std::optional<RelayFingerprint> relay_fingerprint,
                                          ViewerAuth auth, EventSink events, VideoSink video,
                                          InputQueue& input, FileOpQueue& file_ops) {
  const SessionTimings defaults;
  co_return co_await run_session_with_timings(defaults, relay_addr, relay_fingerprint, std::move(auth),
                                              std::move(events), std::move(video), input, file_ops);
}

asio::awaitable<Result<void>> run_session_with_timings(SessionTimings timings, SocketAddr relay_addr,
                                                       std::optional<RelayFingerprint> relay_fingerprint,
                                                       ViewerAuth auth, EventSink events, VideoSink video,
                                                       InputQueue& input, FileOpQueue& file_ops) {
  // Everything of one attempt runs on one strand: its tasks share connections and
  // channels without locks, and an abort never races with the task it stops.
  const asio::any_io_executor base = co_await asio::this_coro::executor;
  const asio::any_io_executor strand = asio::make_strand(base);
  // Both queues are passed on by reference, so the caller must keep them alive until the session
  // ends; the sinks and credentials are moved in.
  auto attempt = std::make_unique<Attempt>(base, strand, relay_addr, relay_fingerprint, std::move(auth),
                                           SinkSet(std::move(events), std::move(video)), input, file_ops,
                                           timings);
  // Spawning on the strand moves the work there, while use_awaitable brings the result back to the
  // caller's own executor.
  co_return co_await asio::co_spawn(strand, run_attempt(std::move(attempt)), asio::use_awaitable);
}

}  // namespace kestrova::viewer_core
