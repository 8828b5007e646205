/*
 * Frames a byte stream as a four-byte big-endian length followed by that many payload bytes. The
 * plain send and receive functions sit on the same prefix helpers that the encrypted halves use,
 * so both kinds of frame share one length format and one set of error texts.
 */
#include "kestrova/transport/framing.hpp"

#include <fmt/format.h>

namespace kestrova::transport {
namespace asio = boost::asio;

namespace detail {

// Most significant byte first: a length of 300 is written as 00 00 01 2c.
void put_prefix(std::uint32_t len, std::span<std::uint8_t, PREFIX_LEN> out) {
  out[0] = static_cast<std::uint8_t>(len >> 24);
  out[1] = static_cast<std::uint8_t>(len >> 16);
  out[2] = static_cast<std::uint8_t>(len >> 8);
  out[3] = static_cast<std::uint8_t>(len);
}

Error frame_too_large(std::size_t len) { return Error(fmt::format("frame too large: {}", len)); }

asio::awaitable<Result<std::uint32_t>> recv_prefix(RecvStream& stream, std::uint64_t max_len) {
  std::array<std::byte, PREFIX_LEN> prefix;
  if (auto r = co_await stream.read_exact(prefix); !r) {
    co_return std::move(r).error().context("read length prefix");
  }
  std::uint32_t len = 0;
  for (std::byte b : prefix) len = len << 8 | std::to_integer<std::uint32_t>(b);
  // A length equal to `max_len` passes. Refusing here comes before the caller allocates for the
  // payload, but leaves that payload unread, so the stream is no longer at a frame boundary.
  if (len > max_len) co_return Error(fmt::format("frame exceeds max_len: {} > {}", len, max_len));
  co_return len;
}

Error payload_read_failed(Error stream_error, std::uint32_t len) {
  return std::move(stream_error).context(fmt::format("read payload ({} bytes)", len));
}

}  // namespace detail

asio::awaitable<Result<void>> send_framed(SendStream& stream,
                                          std::span<const std::uint8_t> payload) {
  if (payload.size() > MAX_FRAME_LEN) co_return detail::frame_too_large(payload.size());
  std::array<std::uint8_t, PREFIX_LEN> prefix;
  detail::put_prefix(static_cast<std::uint32_t>(payload.size()), prefix);
  // Prefix and payload go out as two writes. If the second fails, the peer may already hold a
  // length with no complete payload behind it.
  KR_CO_CHECK(co_await stream.write_all(std::as_bytes(std::span(prefix))));
  KR_CO_CHECK(co_await stream.write_all(std::as_bytes(payload)));
  co_return Result<void>{};
}

asio::awaitable<Result<ByteBuffer>> recv_framed(RecvStream& stream, std::uint64_t max_len) {
  KR_CO_TRY(const std::uint32_t len, co_await detail::recv_prefix(stream, max_len));
  // A zero length is a valid frame and yields an empty buffer.
  ByteBuffer payload(len);
  if (auto r = co_await stream.read_exact(std::as_writable_bytes(std::span(payload))); !r) {
    co_return detail::payload_read_failed(std::move(r).error(), len);
  }
  co_return payload;
}

}  // namespace kestrova::transport
