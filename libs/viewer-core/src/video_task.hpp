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
// After a fallback the host's next frame on the relay may carry a later counter than
// ours, by the frames lost with the direct path: how far ahead we look for it, in frames
// (ten seconds at 60 fps) and in bytes decrypted while looking.
inline constexpr std::uint64_t kLostFrameWindow = 600;
inline constexpr std::uint64_t kLostFrameTrialBytes = 256ull * 1024 * 1024;

using DirectRecvHandoff = OneShotReceiver<std::unique_ptr<transport::RecvStream>>;

// Never ends successfully: the error is the attempt's result.
boost::asio::awaitable<Error> video_recv_loop(std::unique_ptr<transport::RecvStream> relay_recv,
                                              e2e_crypto::AeadKey key,
                                              DirectRecvHandoff handoff, SinkSet sinks);

}  // namespace kestrova::viewer_core
