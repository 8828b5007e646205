/*
 * Converts typed messages to JSON text and back, one value per frame, with senders that serialise
 * into a local string and a receiver that parses a whole frame at once.
 */
#pragma once
// JSON values in frames: plain for the join exchange with the relay, sealed after it.

#include "kestrova/proto/json.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace kestrova::viewer_core {

template <class T>
boost::asio::awaitable<Result<void>> send_plain_json(transport::SendStream& s, const T& value) {
  std::string text;
  text.reserve(128);
  proto::append_json(value, text);
  // The span only borrows text, which stays alive in this coroutine's frame until the awaited send
  // is done.
  co_return co_await transport::send_framed(
      s, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <class T>
boost::asio::awaitable<Result<T>> recv_plain_json(transport::RecvStream& r, std::uint64_t max_len) {
  KR_CO_TRY(auto payload, co_await transport::recv_framed(r, max_len));
  // The view borrows payload, which outlives the parse; max_len has already bounded the frame by
  // then.
  co_return proto::from_json<T>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// One JSON value sealed into one frame.
template <class T>
boost::asio::awaitable<Result<void>> send_encrypted_json(e2e_crypto::AeadKey& key, transport::SendStream& s,
                                                         const T& value) {
  std::string text;
  text.reserve(128);
  proto::append_json(value, text);
  // The sender object lasts for this one frame, so anything that must carry over to the next frame
  // lives in the caller's key and stream.
  co_return co_await transport::EncryptedSender(key, s).send(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kestrova::viewer_core
