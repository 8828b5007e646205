/*
 * Turns a QuicError into a fixed English phrase; the views point at string literals, so callers
 * may keep them for as long as they like.
 */
#include "kestrova/transport/quic/quic_error.hpp"

namespace kestrova::transport {

std::string_view display(QuicError e) {
  switch (e) {
    case QuicError::CertificateRejected: return "server certificate rejected";
    case QuicError::HandshakeFailed: return "QUIC handshake failed";
    case QuicError::ConnectionRefused: return "connection refused by peer";
    case QuicError::TimedOut: return "connection timed out";
    case QuicError::ClosedByPeer: return "connection closed by peer";
    case QuicError::ClosedLocally: return "connection closed locally";
    case QuicError::TransportError: return "QUIC transport error";
    case QuicError::EndpointClosed: return "endpoint closed";
    case QuicError::Cancelled: return "operation cancelled";
    case QuicError::Unreachable: return "address not reachable from this endpoint";
  }
  // Reached only by a value that matches no case above, such as an integer cast to QuicError.
  return "QUIC error";
}

}  // namespace kestrova::transport
