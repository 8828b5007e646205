#pragma once

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/error.hpp"
#include "kestrova/proto/json.hpp"
#include "kestrova/transport/framing.hpp"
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
  template <proto::JsonWritable T>
  boost::asio::awaitable<Result<void>> send_json(const T& value);

 private:
  static constexpr std::size_t HEADROOM = PREFIX_LEN + e2e_crypto::TAG_LEN;

  // `frame` holds room for the prefix and the tag, then the plaintext; it is sealed in
  // place and written with one call.
  boost::asio::awaitable<Result<void>> send_in_place(std::span<std::uint8_t> frame);

  e2e_crypto::AeadKey& key_;
  SendStream& stream_;
};

template <proto::JsonWritable T>
boost::asio::awaitable<Result<void>> EncryptedSender::send_json(const T& value) {
  // The JSON text is written after room for prefix and tag and sealed where it lies.
  std::string frame;
  frame.reserve(128);
  frame.resize(HEADROOM);
  proto::append_json(value, frame);
  co_return co_await send_in_place(
      {reinterpret_cast<std::uint8_t*>(frame.data()), frame.size()});
}

}  // namespace kestrova::transport
