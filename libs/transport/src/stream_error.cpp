#include "kestrova/transport/stream_half.hpp"

namespace kestrova::transport {

std::string_view display(StreamError e) {
  switch (e) {
    case StreamError::FinishedEarly: return "stream finished early";
    case StreamError::Reset: return "stream reset by peer";
    case StreamError::ConnectionClosed: return "connection closed";
    case StreamError::Cancelled: return "stream cancelled";
  }
  return "stream error";
}

}  // namespace kestrova::transport
