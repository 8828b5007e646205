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
// state) call flush() first, which sends what has gathered at once. Callable from several
// threads; events are emitted under the coalescer's lock, so they keep one order.
//
//   FileChunkCoalescer chunks(events, "s1", held);
//   chunks.chunk(transfer_id, offset, std::move(bytes), eof);
//   chunks.flush();
//   emit_file_transfer_ack(*events, ...);

#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/shell/held_chunks.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::multi_session {

class FileChunkCoalescer {
 public:
  // Larger gatherings leave the host without credit while the page writes them.
  static constexpr std::size_t kMaxGatheredBytes = 512 << 10;

  // Without `held` the gathered bytes go in the event as base64.
  FileChunkCoalescer(std::shared_ptr<shell::EventEmitter> events, std::string session_id,
                     std::shared_ptr<shell::HeldChunks> held, std::size_t max_bytes = kMaxGatheredBytes);

  void chunk(std::uint64_t transfer_id, std::uint64_t offset, std::vector<std::uint8_t> bytes, bool eof);
  void flush();

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the outcomes of chunk events under way
};

}  // namespace kestrova::multi_session
