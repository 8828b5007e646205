#pragma once
// Copies length-prefixed frames from one stream half to another until the source ends,
// then ends the destination the same way (finish after a clean end, reset otherwise).

#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace kestrova::test_relay {

// Above every limit a peer of this system accepts, so the relay never decides a size.
inline constexpr std::uint64_t kPipeFrameMax = 64ull * 1024 * 1024;

template <class Recv, class Send>
boost::asio::awaitable<void> pipe_frames(std::unique_ptr<Recv> from, std::unique_ptr<Send> to) {
  for (;;) {
    auto frame = co_await transport::recv_framed(*from, kPipeFrameMax);
    if (!frame) {
      if (frame.error().is(transport::StreamError::FinishedEarly)) {
        (void)co_await to->finish();
      } else {
        to->reset(0);
      }
      co_return;
    }
    if (!co_await transport::send_framed(*to, *frame)) {
      from->stop(0);
      co_return;
    }
  }
}

}  // namespace kestrova::test_relay
