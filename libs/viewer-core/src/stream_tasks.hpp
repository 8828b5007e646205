#pragma once
// The tasks that serve the audio and file-operation streams of a session.

#include "file_op_bridge.hpp"
#include "kestrova/error.hpp"
#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/transport/stream_half.hpp"
#include "sink_set.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

namespace kestrova::viewer_core {

inline constexpr std::size_t kAudioFrameMax = 65536;
// 4 × 5,592,405 + 4,096: a 16 MiB chunk as base64 plus room for the envelope.
inline constexpr std::size_t kFileOpMessageMax = 22373716;

// Reads audio frames until the stream fails; `leg` names the stream in the log.
boost::asio::awaitable<void> audio_recv_loop(std::unique_ptr<transport::RecvStream> recv,
                                             e2e_crypto::AeadKey key, SinkSet sinks,
                                             std::string_view leg);

// Ends only with the failure that stopped it.
boost::asio::awaitable<Error> file_op_reader(std::unique_ptr<transport::RecvStream> recv,
                                             e2e_crypto::AeadKey key, SinkSet sinks);

// Succeeds once the bridge is closed, drained and the stream finished; a failed send
// ends it with that failure.
boost::asio::awaitable<Result<void>> file_op_writer(FileOpBridge::Receiver bridge,
                                                    std::unique_ptr<transport::SendStream> send,
                                                    e2e_crypto::AeadKey key);

}  // namespace kestrova::viewer_core
