/*
 * Words the StreamError values and builds the error for a stream that ended before enough bytes
 * arrived.
 */
#include "kestrova/transport/stream_half.hpp"

#include <fmt/format.h>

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

Error finished_early(std::size_t read, std::size_t wanted) {
  // With 3 of 8 bytes read the text is "stream finished early after 3 of 8 bytes".
  return Error(fmt::format("{} after {} of {} bytes", display(StreamError::FinishedEarly), read,
                           wanted),
               to_error_code(StreamError::FinishedEarly));
}

}  // namespace kestrova::transport
