#pragma once
// The two halves of one bidirectional QUIC stream. Each half may be driven from its own
// task; both hop onto the endpoint's strand for every operation.

#include "kestrova/transport/quic/send_priority.hpp"
#include "kestrova/transport/stream_half.hpp"

#include <cstdint>
#include <memory>

namespace kestrova::transport {

namespace detail {
class ConnGuard;
struct StreamState;
}  // namespace detail

class QuicSendStream final : public SendStream {
 public:
  QuicSendStream(std::shared_ptr<detail::ConnGuard> conn, std::shared_ptr<detail::StreamState> stream);
  // Dropping a half that was neither finished nor reset finishes it: whatever was written
  // is still delivered.
  ~QuicSendStream() override;

  // Completes once every byte sits in the stream's send buffer (bounded, so a slow peer
  // makes the writer wait).
  boost::asio::awaitable<Result<void>> write_all(std::span<const std::byte> data) override;
  // Completes once the end of the stream has gone out and the peer has acknowledged
  // everything written before it.
  boost::asio::awaitable<Result<void>> finish() override;
  void reset(std::uint64_t app_code) override;
  // Ranks this stream's data against the connection's other streams from now on.
  void set_priority(SendPriority priority);

  std::int64_t id() const;
  // Bytes written that the peer has not acknowledged yet (read from any thread).
  std::size_t unacknowledged_bytes() const;

 private:
  std::shared_ptr<detail::ConnGuard> conn_;
  std::shared_ptr<detail::StreamState> stream_;
};

class QuicRecvStream final : public RecvStream {
 public:
  QuicRecvStream(std::shared_ptr<detail::ConnGuard> conn, std::shared_ptr<detail::StreamState> stream);
  // Dropping a half that has not reached the end tells the peer to stop sending.
  ~QuicRecvStream() override;

  boost::asio::awaitable<Result<void>> read_exact(std::span<std::byte> out) override;
  void stop(std::uint64_t app_code) override;

  std::int64_t id() const;

 private:
  std::shared_ptr<detail::ConnGuard> conn_;
  std::shared_ptr<detail::StreamState> stream_;
};

struct BiStream {
  std::unique_ptr<QuicSendStream> send;
  std::unique_ptr<QuicRecvStream> recv;
};

}  // namespace kestrova::transport
