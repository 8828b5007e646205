#pragma once
// Length-prefixed frames: a 4-byte big-endian length, then that many payload bytes.
//
//   KR_CO_CHECK(co_await send_framed(send, payload));
//   KR_CO_TRY(auto payload, co_await recv_framed(recv, 65536));
//
// A call must run to completion: the framing keeps no state between calls, so an
// abandoned call leaves the stream inside a frame. Any failure ends the stream's use.

#include "kestrova/e2e_crypto/byte_buffer.hpp"
#include "kestrova/error.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrova::transport {

using e2e_crypto::ByteBuffer;

// The largest payload the 4-byte prefix can announce.
inline constexpr std::uint64_t MAX_FRAME_LEN = 0xFFFF'FFFF;
inline constexpr std::size_t PREFIX_LEN = 4;

// Writes one frame. "frame too large: {}" when the prefix cannot hold the length;
// write failures are the stream's own.
boost::asio::awaitable<Result<void>> send_framed(SendStream& stream,
                                                 std::span<const std::uint8_t> payload);

// Reads one frame of at most `max_len` payload bytes. The limit is checked against the
// announced length before anything is allocated.
boost::asio::awaitable<Result<ByteBuffer>> recv_framed(RecvStream& stream, std::uint64_t max_len);

namespace detail {

void put_prefix(std::uint32_t len, std::span<std::uint8_t, PREFIX_LEN> out);
Error frame_too_large(std::size_t len);
// Reads the prefix and checks it against the limit.
boost::asio::awaitable<Result<std::uint32_t>> recv_prefix(RecvStream& stream,
                                                          std::uint64_t max_len);
Error payload_read_failed(Error stream_error, std::uint32_t len);

}  // namespace detail
}  // namespace kestrova::transport
