#pragma once
// Why a QUIC operation failed, for callers that branch on it. The texts are the innermost
// cause; the connection adds the peer's code and reason as context where it has them.

#include <string_view>

namespace kestrova::transport {

enum class QuicError {
  CertificateRejected,  // our verifier refused the server's certificate
  HandshakeFailed,      // TLS or QUIC refused the handshake for another reason
  ConnectionRefused,    // the server refused to take the connection at all
  TimedOut,             // nothing heard from the peer for the idle timeout
  ClosedByPeer,         // the peer closed the connection
  ClosedLocally,        // this side closed the connection
  TransportError,       // the QUIC stack hit a protocol or internal error
  EndpointClosed,       // the endpoint (and its socket) is gone
  Cancelled,            // the caller gave the operation up
  Unreachable,          // the address cannot be reached from this endpoint's socket
};
std::string_view display(QuicError e);

}  // namespace kestrova::transport
