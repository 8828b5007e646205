#pragma once
// Keep-alive and idle timeout of every QUIC connection, read from the environment
// each time an endpoint is built so a change takes effect at the next attempt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrova::transport {

struct TransportTuning {
  std::uint64_t keep_alive_secs = 3;
  std::uint64_t idle_timeout_secs = 15;
  // What this side grants its peer at first, when not the usual: tests of a peer that
  // completes the handshake but lets nothing through set them.
  std::optional<std::uint64_t> max_streams_bidi_for_testing;
  std::optional<std::uint64_t> max_data_for_testing;

  // Both in nanoseconds for the QUIC stack, saturating at kMaxTimerNs.
  std::uint64_t keep_alive_ns() const;
  std::uint64_t idle_timeout_ns() const;
};

// Longest timer handed to the QUIC stack (about 146 years). Any longer and adding it to a
// clock reading could wrap; nobody can tell the difference anyway.
inline constexpr std::uint64_t kMaxTimerNs = std::uint64_t{1} << 62;

std::uint64_t secs_to_ns_saturating(std::uint64_t secs);

// KR_KEEP_ALIVE_SECS (default 3) first, then KR_IDLE_TIMEOUT_SECS (default 15).
std::shared_ptr<const TransportTuning> tuned_transport();

// The positive whole number of seconds in `key`, or `default_secs` when the variable is
// unset, not UTF-8, or not such a number (the last two cases log a WARN).
std::uint64_t read_env_secs(std::string_view key, std::uint64_t default_secs);

}  // namespace kestrova::transport
