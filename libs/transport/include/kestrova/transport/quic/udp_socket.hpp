#pragma once
// The endpoint's one UDP socket, non-blocking, with kernel segmentation offload (GSO) for
// sending and receive coalescing (GRO) where the kernel has them. Tests subclass it to
// lose datagrams on purpose.

#include "kestrova/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace kestrova::transport {

class UdpSocket {
 public:
  // Binds `at`. An unspecified IPv6 address binds dual-stack (IPv4 peers arrive as
  // IPv4-mapped addresses); without IPv6 on the machine it falls back to IPv4. Failures
  // carry the context "bind UDP socket".
  static Result<std::unique_ptr<UdpSocket>> bind(const boost::asio::any_io_executor& ex,
                                                 const boost::asio::ip::udp::endpoint& at);

  virtual ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  boost::asio::ip::udp::socket& asio_socket() { return socket_; }
  Result<boost::asio::ip::udp::endpoint> local_endpoint() const;
  bool is_v6() const { return v6_; }

  // Sends `data` as datagrams of `segment` bytes each (the last may be shorter) to `to`.
  // Returns would_block when the kernel's send buffer is full; nothing was sent then.
  virtual std::error_code send(const boost::asio::ip::udp::endpoint& to,
                               std::span<const std::uint8_t> data, std::size_t segment);

  struct Received {
    std::size_t size = 0;
    std::size_t segment = 0;  // datagram size inside a coalesced buffer; equals size otherwise
    boost::asio::ip::udp::endpoint from;
  };
  // Takes one datagram (or one coalesced run) without waiting; would_block when empty.
  std::error_code receive(std::span<std::uint8_t> buffer, Received& out);

  // Largest buffer one send() may carry; larger batches must be split by the caller.
  static constexpr std::size_t kMaxBatchBytes = 65000;
  static constexpr std::size_t kMaxBatchSegments = 64;

 protected:
  UdpSocket(boost::asio::ip::udp::socket socket, bool v6);
  // Wrappers take over a bound socket.
  UdpSocket(UdpSocket&& other) noexcept = default;
  std::error_code send_one(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data);

 private:
  boost::asio::ip::udp::socket socket_;
  bool v6_;
  bool gso_ = true;
};

}  // namespace kestrova::transport
