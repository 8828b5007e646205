/*
 * Takes over a bound socket by moving it into the base class, then sends each segment by itself so
 * that loss strikes single datagrams and not whole batches.
 */
#pragma once
// A socket that loses outgoing datagrams on purpose: every n-th one, or all of them once
// told to go silent.

#include "kestrova/transport/quic/udp_socket.hpp"

#include <atomic>
#include <cstddef>
#include <memory>

namespace kestrova::transport::test {

class DroppingSocket final : public UdpSocket {
 public:
  DroppingSocket(std::unique_ptr<UdpSocket> bound, std::size_t drop_every)
      : UdpSocket(std::move(*bound)), drop_every_(drop_every) {}

  void go_silent() { silent_ = true; }
  std::size_t dropped() const { return dropped_; }

  std::error_code send(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data,
                       std::size_t segment) override {
    // A loss is reported as success. With drop_every 3, sending 2500 bytes in segments of 1200
    // gives 1200, 1200 and 100, and the last is dropped. The count runs on across calls.
    for (std::size_t off = 0; off < data.size(); off += segment) {
      const auto one = data.subspan(off, std::min(segment, data.size() - off));
      ++count_;
      if (silent_ || (drop_every_ != 0 && count_ % drop_every_ == 0)) {
        ++dropped_;
        continue;
      }
      if (auto ec = UdpSocket::send(to, one, one.size())) return ec;
    }
    return {};
  }

 private:
  std::size_t drop_every_;
  std::size_t count_ = 0;
  std::atomic<std::size_t> dropped_ = 0;
  std::atomic<bool> silent_ = false;
};

}  // namespace kestrova::transport::test
