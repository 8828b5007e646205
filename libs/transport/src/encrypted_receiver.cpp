#include "kestrova/transport/encrypted_receiver.hpp"

#include "kestrova/e2e_crypto/aead_error.hpp"
#include "kestrova/transport/framing.hpp"

#include <algorithm>
#include <limits>

namespace kestrova::transport {
namespace asio = boost::asio;
using e2e_crypto::AeadError;
using e2e_crypto::TAG_LEN;

namespace {

// Large enough that the per-read cost vanishes, small enough to stay in cache.
constexpr std::size_t PIECE = 256 << 10;

Error open_failed(Error e) {
  return std::move(e).context("AEAD open (tampering, wrong key, or out-of-order frame)");
}

}  // namespace

asio::awaitable<Result<ByteBuffer>> EncryptedReceiver::recv(std::uint64_t max_len) {
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = max_len > most - TAG_LEN ? most : max_len + TAG_LEN;
  KR_CO_TRY(const std::uint32_t len, co_await detail::recv_prefix(stream_, limit));

  if (len < TAG_LEN) {
    std::array<std::byte, TAG_LEN> runt;
    if (auto r = co_await stream_.read_exact(std::span(runt).first(len)); !r) {
      co_return detail::payload_read_failed(std::move(r).error(), len);
    }
    co_return open_failed(Error(AeadError::CiphertextTooShort));
  }

  // The tag goes aside and the ciphertext straight into the buffer that is returned:
  // one allocation per frame, made after the limit check. Each piece is decrypted in
  // place right after it arrived, while it is still in cache; the plaintext is handed
  // out only once the tag matched.
  std::array<std::uint8_t, TAG_LEN> tag;
  if (auto r = co_await stream_.read_exact(std::as_writable_bytes(std::span(tag))); !r) {
    co_return detail::payload_read_failed(std::move(r).error(), len);
  }
  ByteBuffer plaintext(len - TAG_LEN);
  auto opening = key_.open_piecewise();
  if (!opening) co_return open_failed(std::move(opening).error());
  std::span<std::uint8_t> rest(plaintext);
  while (!rest.empty()) {
    const auto piece = rest.first(std::min(rest.size(), PIECE));
    if (auto r = co_await stream_.read_exact(std::as_writable_bytes(piece)); !r) {
      co_return detail::payload_read_failed(std::move(r).error(), len);
    }
    if (auto r = opening->update(piece, piece); !r) co_return open_failed(std::move(r).error());
    rest = rest.subspan(piece.size());
  }
  if (auto r = opening->finish(tag); !r) {
    e2e_crypto::secure_wipe(plaintext.data(), plaintext.size());
    co_return open_failed(std::move(r).error());
  }
  co_return plaintext;
}

}  // namespace kestrova::transport
