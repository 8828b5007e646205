#pragma once
// Picks the stream whose data goes into the next packet of a connection.
//
// Classes are served in strict order, round robin within a class. Two things keep the
// lower classes from hurting and from being hurt:
// - Below the interactive class a stream adds new data only while the bytes in flight
//   stay under an allowance of about two round trips' worth: a bulk upload may not fill
//   the network's queues, which an input frame written later would have to wait behind
//   (the interactive class itself is not held back).
// - A class passed over kPassOverLimit times in a row while it had data gets the next
//   write, allowance or not, so no class starves behind a busy higher one.

#include "kestrova/transport/quic/send_priority.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrova::transport::detail {

class SendScheduler {
 public:
  static constexpr std::uint32_t kPassOverLimit = 16;
  static constexpr std::uint64_t kAllowanceFloor = 64 * 1024;
  static constexpr std::uint64_t kAllowanceCeiling = std::uint64_t{1} << 40;

  struct Ready {
    std::int64_t id = -1;
    SendPriority priority = SendPriority::Normal;
  };

  // What the lower classes may keep in flight: twice the measured bandwidth-delay
  // product, between kAllowanceFloor and kAllowanceCeiling. Without a sample yet, the floor.
  static std::uint64_t allowance(std::uint64_t delivery_rate_per_sec, std::uint64_t min_rtt_ns);

  // The stream to write next among `ready` (streams with data the stack can take), given
  // whether the bytes in flight are under the allowance; nothing when every ready stream
  // has to wait for acknowledgements. Counts the pick as served.
  std::optional<std::int64_t> pick(std::span<const Ready> ready, bool under_allowance);

 private:
  static std::size_t index(SendPriority p) { return static_cast<std::size_t>(p); }
  std::optional<std::int64_t> next_in_class(std::span<const Ready> ready, std::size_t cls) const;

  std::array<std::uint32_t, kSendPriorityCount> passed_over_{};
  std::array<std::optional<std::int64_t>, kSendPriorityCount> last_served_{};
};

}  // namespace kestrova::transport::detail
