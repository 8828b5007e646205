#pragma once

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/e2e_crypto/byte_buffer.hpp"
#include "kestrova/error.hpp"
#include "kestrova/proto/json.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace kestrova::transport {

// Reads frames from a receive half and opens them with a host-to-viewer key. Refers to
// both without owning them.
class EncryptedReceiver {
 public:
  EncryptedReceiver(e2e_crypto::AeadKey& key, RecvStream& stream) : key_(key), stream_(stream) {}

  // One plaintext of at most `max_len` bytes; the frame limit is max_len + 16. Framing
  // failures pass through; a record that does not open fails with
  // "AEAD open (tampering, wrong key, or out-of-order frame): {}".
  boost::asio::awaitable<Result<e2e_crypto::ByteBuffer>> recv(std::uint64_t max_len);

  // One plaintext decoded as a JSON value of type T; a decode failure gets the context
  // "deserialize JSON from decrypted frame".
  template <proto::JsonReadable T>
  boost::asio::awaitable<Result<T>> recv_json_with_max(std::uint64_t max_len);

 private:
  e2e_crypto::AeadKey& key_;
  RecvStream& stream_;
};

template <proto::JsonReadable T>
boost::asio::awaitable<Result<T>> EncryptedReceiver::recv_json_with_max(std::uint64_t max_len) {
  KR_CO_TRY(const auto plaintext, co_await recv(max_len));
  co_return with_context(proto::from_json<T>(detail::bytes_text(plaintext)),
                         "deserialize JSON from decrypted frame");
}

}  // namespace kestrova::transport
