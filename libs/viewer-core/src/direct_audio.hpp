#pragma once
// The direct-audio acceptor: after a migration the host opens a second stream on the
// direct connection for audio; this task takes it and reads it until it fails.

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/quic/quic_connection.hpp"
#include "sink_set.hpp"

#include <boost/asio/awaitable.hpp>

namespace kestrova::viewer_core {

// Ends when the direct connection goes before the host opened the stream, or when the
// stream fails; relay audio is not affected either way.
boost::asio::awaitable<void> direct_audio_acceptor(transport::QuicConnection direct,
                                                   e2e_crypto::AeadKey key, SinkSet sinks);

}  // namespace kestrova::viewer_core
