#pragma once
// Which of a connection's streams gets the next packet. A lower class waits while a
// higher one has data, but never for ever (see SendScheduler).

#include <cstddef>
#include <cstdint>

namespace kestrova::transport {

enum class SendPriority : std::uint8_t {
  Interactive,  // small and latency-bound (input, markers): may use the whole congestion window
  Normal,       // steady media such as audio
  Bulk,         // file data: takes what the others leave
};

inline constexpr std::size_t kSendPriorityCount = 3;

}  // namespace kestrova::transport
