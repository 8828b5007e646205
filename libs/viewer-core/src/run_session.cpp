#include "kestrova/viewer_core/run_session.hpp"

#include "attempt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::viewer_core {

namespace asio = boost::asio;

asio::awaitable<Result<void>> run_session(SocketAddr relay_addr,
                                          std::optional<RelayFingerprint> relay_fingerprint,
                                          ViewerAuth auth, EventSink events, VideoSink video,
                                          InputQueue& input, FileOpQueue& file_ops) {
  // Everything of one attempt runs on one strand: its tasks share connections and
  // channels without locks, and an abort never races with the task it stops.
  asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand,
      [](asio::any_io_executor strand, SocketAddr relay_addr,
         std::optional<RelayFingerprint> fp, ViewerAuth auth, SinkSet sinks, InputQueue& input,
         FileOpQueue& file_ops) -> asio::awaitable<Result<void>> {
        Attempt attempt(strand, relay_addr, fp, std::move(auth), std::move(sinks), input, file_ops);
        co_return co_await attempt.run();
      }(strand, relay_addr, relay_fingerprint, std::move(auth),
        SinkSet(std::move(events), std::move(video)), input, file_ops),
      asio::use_awaitable);
}

}  // namespace kestrova::viewer_core
