#pragma once
// One half of a bidirectional byte stream (a QUIC stream, or an in-memory pipe in tests).
// The framing and the encrypted halves are written against these two interfaces only.
//
// Each half is used by one task at a time; the two halves of one stream may be driven
// from different tasks concurrently.

#include "kestrova/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova::transport {

// Why a read or write could not complete. The display texts are the innermost cause;
// the stream adds detail (bytes read, the peer's code) as context where it has it.
enum class StreamError {
  FinishedEarly,     // the peer finished the stream cleanly before enough bytes arrived
  Reset,             // the peer reset (or stopped) the stream
  ConnectionClosed,  // the connection under the stream is gone
  Cancelled,         // the local side gave the stream up
};
std::string_view display(StreamError e);

// The FinishedEarly error every implementation reports from read_exact, naming how
// many of the wanted bytes arrived.
Error finished_early(std::size_t read, std::size_t wanted);

class SendStream {
 public:
  virtual ~SendStream() = default;
  // Completes once every byte was accepted by the stream; waits while the peer's
  // flow-control window is full.
  virtual boost::asio::awaitable<Result<void>> write_all(std::span<const std::byte> data) = 0;
  // Ends the stream cleanly after what was written.
  virtual boost::asio::awaitable<Result<void>> finish() = 0;
  // Abandons the stream with an application error code.
  virtual void reset(std::uint64_t app_code) = 0;
};

class RecvStream {
 public:
  virtual ~RecvStream() = default;
  // Fills `out` completely or fails. A clean finish before the first byte and a clean
  // finish part-way both fail with StreamError::FinishedEarly; the error's text says how
  // many bytes were read.
  virtual boost::asio::awaitable<Result<void>> read_exact(std::span<std::byte> out) = 0;
  // Tells the peer this side reads no more.
  virtual void stop(std::uint64_t app_code) = 0;
};

}  // namespace kestrova::transport
