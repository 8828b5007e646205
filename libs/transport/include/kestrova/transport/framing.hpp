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
#include "kestrova/proto/json.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Writes the value as compact JSON in one frame.
template <proto::JsonWritable T>
boost::asio::awaitable<Result<void>> send_json(SendStream& stream, const T& value);

// Reads one frame and decodes its whole payload as one JSON value of type T; the
// decode error comes back as the reader made it, for the caller to add context.
template <proto::JsonReadable T>
boost::asio::awaitable<Result<T>> recv_json(RecvStream& stream, std::uint64_t max_len);

namespace detail {

inline std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view bytes_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void put_prefix(std::uint32_t len, std::span<std::uint8_t, PREFIX_LEN> out);
Error frame_too_large(std::size_t len);
// Reads the prefix and checks it against the limit.
boost::asio::awaitable<Result<std::uint32_t>> recv_prefix(RecvStream& stream,
                                                          std::uint64_t max_len);
Error payload_read_failed(Error stream_error, std::uint32_t len);

}  // namespace detail

template <proto::JsonWritable T>
boost::asio::awaitable<Result<void>> send_json(SendStream& stream, const T& value) {
  std::string text;
  text.reserve(128);
  proto::append_json(value, text);
  co_return co_await send_framed(stream, detail::text_bytes(text));
}

template <proto::JsonReadable T>
boost::asio::awaitable<Result<T>> recv_json(RecvStream& stream, std::uint64_t max_len) {
  KR_CO_TRY(const auto payload, co_await recv_framed(stream, max_len));
  co_return proto::from_json<T>(detail::bytes_text(payload));
}

}  // namespace kestrova::transport
