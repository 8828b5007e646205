#pragma once

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/error.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace kestrova::transport {

// Seals frames with a viewer-to-host key and writes them to a send half. Refers to both
// without owning them: the key's counter is the only state, so a key keeps counting
// when it is later paired with another stream half.
class EncryptedSender {
 public:
  EncryptedSender(e2e_crypto::AeadKey& key, SendStream& stream) : key_(key), stream_(stream) {}

  // "AEAD seal: {}" when sealing fails (nothing is written then); framing and write
  // failures pass through. The counter advances before the write, so a failed write
  // loses the frame and the stream must not be used further.
  boost::asio::awaitable<Result<void>> send(std::span<const std::uint8_t> plaintext);

  // The value as compact JSON, sealed and sent the same way.
  template <class T>
  boost::asio::awaitable<Result<void>> send_json(const T& value);

 private:
  // `frame` holds room for the prefix and the tag, then the plaintext; it is sealed in
  // place and written with one call.
  boost::asio::awaitable<Result<void>> send_in_place(std::span<std::uint8_t> frame);

  e2e_crypto::AeadKey& key_;
  SendStream& stream_;
};

}  // namespace kestrova::transport
