#pragma once
// The video task: reads host frames from the primary stream, hands each to the
// demultiplexer and passes the result to a sink; follows the host's path switch.

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/error.hpp"
#include "kestrova/transport/stream_half.hpp"
#include "kestrova/viewer_core/one_shot.hpp"
#include "sink_set.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace kestrova::viewer_core {

// 16 MiB of payload plus the header.
inline constexpr std::size_t kVideoFrameMax = 16 * 1024 * 1024 + 16;

using DirectRecvHandoff = OneShotReceiver<std::unique_ptr<transport::RecvStream>>;

// Never ends successfully: the error is the attempt's result.
boost::asio::awaitable<Error> video_recv_loop(std::unique_ptr<transport::RecvStream> relay_recv,
                                              e2e_crypto::AeadKey key,
                                              DirectRecvHandoff handoff, SinkSet sinks);

}  // namespace kestrova::viewer_core
