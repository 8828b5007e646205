/*
 * Seals each plaintext into one record and hands it to the stream in a single write, laid out as
 * length prefix, tag, ciphertext. The prefix counts the tag and the ciphertext but not itself.
 */
#include "kestrova/transport/encrypted_sender.hpp"

#include "kestrova/transport/framing.hpp"

namespace kestrova::transport {
namespace asio = boost::asio;
using e2e_crypto::TAG_LEN;

asio::awaitable<Result<void>> EncryptedSender::send(std::span<const std::uint8_t> plaintext) {
  const std::size_t record_len = TAG_LEN + plaintext.size();
  // Checked before sealing, so a refused frame touches neither the key nor the stream.
  if (record_len > MAX_FRAME_LEN) co_return detail::frame_too_large(record_len);
  // One buffer for prefix, tag and ciphertext: one allocation and one write per frame.
  ByteBuffer frame(HEADROOM + plaintext.size());
  std::span<std::uint8_t> out(frame);
  if (auto r = key_.seal_detached(plaintext, out.subspan(HEADROOM), out.subspan<PREFIX_LEN, TAG_LEN>());
      !r) {
    co_return std::move(r).error().context("AEAD seal");
  }
  detail::put_prefix(static_cast<std::uint32_t>(record_len), out.first<PREFIX_LEN>());
  co_return co_await stream_.write_all(std::as_bytes(out));
}

// `frame` must hold at least HEADROOM bytes: the plaintext starts there, and the bytes before it
// are overwritten with prefix and tag. Sealing replaces the caller's plaintext with ciphertext.
asio::awaitable<Result<void>> EncryptedSender::send_in_place(std::span<std::uint8_t> frame) {
  const std::size_t record_len = frame.size() - PREFIX_LEN;
  if (record_len > MAX_FRAME_LEN) co_return detail::frame_too_large(record_len);
  auto plaintext = frame.subspan(HEADROOM);
  if (auto r = key_.seal_detached(plaintext, plaintext, frame.subspan<PREFIX_LEN, TAG_LEN>()); !r) {
    co_return std::move(r).error().context("AEAD seal");
  }
  detail::put_prefix(static_cast<std::uint32_t>(record_len), frame.first<PREFIX_LEN>());
  co_return co_await stream_.write_all(std::as_bytes(frame));
}

}  // namespace kestrova::transport
