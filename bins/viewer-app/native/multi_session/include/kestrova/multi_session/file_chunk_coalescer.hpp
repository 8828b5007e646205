#pragma once
// A session's download chunks on their way to the page. A chunk goes at once while the
// page has run every chunk event sent before it. While one is still waiting to be run,
// the chunks that follow and continue the same transfer gather into one (up to
// `max_bytes`), which goes when the page has run the one before. A burst of chunks (a
// host's opening window, say) thus costs the page a few events instead of one per chunk,
// and the page's own pace sets how many. Nothing is dropped: what has gathered goes once
// the page answers, even after the coalescer itself has gone.
//
// Events whose order with the chunks matters (file answers, acks, pressure, the session's
// state) call flush() first, which sends what has gathered at once; close() flushes for
// the last time, before the session's "disconnected" or its successor's "connecting", and
// drops whatever comes later. Callable from several threads; events are emitted under the
// coalescer's lock, so they keep one order.
//
// Held bytes belong to the session. When its host sends past what the session may hold,
// the offending transfer fails: its chunk event names a ref that fails with the reason
// when the page writes or sends it (see over_bound_text()), the host is told to cancel it
// (`cancel_on_host`), and its later chunks are dropped until the page starts it again
// (restarted()). Empty chunks cost nothing unless they end a transfer.
//
//   FileChunkCoalescer chunks(events, "s1", held, cancel_on_host);
//   chunks.chunk(transfer_id, offset, std::move(bytes), eof);
//   chunks.flush();
//   emit_file_transfer_ack(*events, ...);

#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/shell/held_chunks.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::multi_session {

// Why a transfer failed for its host sending past the session's bound: what the page's
// write or send of the refused chunk's ref fails with.
std::string over_bound_text(std::string_view session_id, std::uint64_t transfer_id, std::uint64_t bound);

class FileChunkCoalescer {
 public:
  // Larger gatherings leave the host without credit while the page writes them.
  static constexpr std::size_t kMaxGatheredBytes = 512 << 10;

  using CancelOnHost = std::function<void(std::uint64_t transfer_id)>;

  // Without `held` the gathered bytes go in the event as base64.
  FileChunkCoalescer(std::shared_ptr<shell::EventEmitter> events, std::string session_id,
                     std::shared_ptr<shell::HeldChunks> held, CancelOnHost cancel_on_host = {},
                     std::size_t max_bytes = kMaxGatheredBytes);

  void chunk(std::uint64_t transfer_id, std::uint64_t offset, std::vector<std::uint8_t> bytes, bool eof);
  void flush();
  // Sends what gathered; nothing goes after it.
  void close();
  // The page starts the transfer (again): its chunks are taken again after a failure.
  void restarted(std::uint64_t transfer_id);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the outcomes of chunk events under way
};

}  // namespace kestrova::multi_session
