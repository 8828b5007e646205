/*
 * Wraps a non-blocking UDP socket that can move several datagrams per system call. send() hands
 * the kernel a whole run with the segment size in a control message, or falls back to send_one()
 * for each datagram; receive() does the reverse and reports the segment size, so the caller can
 * split a joined buffer. Both retry when a signal interrupts the call, and both report
 * operation_would_block when the socket is not ready, which leaves the waiting to the caller.
 */
#include "kestrova/transport/quic/udp_socket.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kestrova::transport {
namespace {

namespace ip = boost::asio::ip;

std::error_code last_error() { return {errno, std::system_category()}; }

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Bigger kernel buffers absorb bursts of a fast sender; the kernel caps them at its limits.
void enlarge_buffers(int fd) {
  const int size = 4 * 1024 * 1024;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  // Lets the kernel join datagrams of one flow into a single read. If the option is refused,
  // receive() finds no such control message and treats each read as one datagram.
  const int on = 1;
  (void)::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on));
}

Result<ip::udp::socket> open_and_bind(const boost::asio::any_io_executor& ex, const ip::udp::endpoint& at,
                                      bool dual_stack) {
  ip::udp::socket s(ex);
  boost::system::error_code ec;
  s.open(at.protocol(), ec);
  // Has to come before bind, because the flag is fixed once the socket is bound. Clearing it lets
  // the IPv6 wildcard take IPv4 traffic too, with those peers appearing as IPv4-mapped addresses.
  if (!ec && dual_stack) s.set_option(ip::v6_only(false), ec);
  if (!ec) s.bind(at, ec);
  if (!ec) s.non_blocking(true, ec);
  if (ec) return Error(std::error_code(ec));
  enlarge_buffers(s.native_handle());
  return s;
}

}  // namespace

UdpSocket::UdpSocket(ip::udp::socket socket, bool v6) : socket_(std::move(socket)), v6_(v6) {}

UdpSocket::~UdpSocket() = default;

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(const boost::asio::any_io_executor& ex,
                                                   const ip::udp::endpoint& at) {
  // Only the IPv6 wildcard covers both families. A specific IPv6 address gets no IPv4 fallback,
  // since the wildcard would not be what was asked for.
  const bool dual_stack = at.address().is_v6() && at.address().is_unspecified();
  auto s = open_and_bind(ex, at, dual_stack);
  if (!s && dual_stack && s.error().code() == std::errc::address_family_not_supported) {
    // No IPv6 on this machine: the IPv4 wildcard still reaches every IPv4 peer.
    s = open_and_bind(ex, ip::udp::endpoint(ip::address_v4::any(), at.port()), false);
  }
  if (!s) return std::move(s.error()).context("bind UDP socket");
  // Read from the bound socket and not from `at`, because the fallback may have turned an IPv6
  // request into an IPv4 socket.
  const bool v6 = s->local_endpoint().address().is_v6();
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(*s), v6));
}

Result<ip::udp::endpoint> UdpSocket::local_endpoint() const {
  boost::system::error_code ec;
  auto ep = socket_.local_endpoint(ec);
  if (ec) return Error(std::error_code(ec));
  return ep;
}

std::error_code UdpSocket::send_one(const ip::udp::endpoint& to, std::span<const std::uint8_t> data) {
  for (;;) {
    const auto n = ::sendto(socket_.native_handle(), data.data(), data.size(), 0, to.data(),
                            static_cast<socklen_t>(to.size()));
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    if (would_block(errno)) return std::make_error_code(std::errc::operation_would_block);
    return last_error();
  }
}

std::error_code UdpSocket::send(const ip::udp::endpoint& to, std::span<const std::uint8_t> data,
                                std::size_t segment) {
  // Data that fits one segment needs no splitting. `segment` must be above zero, as the loop below
  // advances by it, and must fit the 16-bit field of the control message.
  if (data.size() <= segment) return send_one(to, data);
  if (gso_) {
    iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
    // Aligned as a cmsghdr because the header is written in place. CMSG_SPACE includes trailing
    // padding for the buffer, whereas cmsg_len takes CMSG_LEN without it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to.data());
    msg.msg_namelen = static_cast<socklen_t>(to.size());
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &seg, sizeof(seg));
    for (;;) {
      if (::sendmsg(socket_.native_handle(), &msg, 0) >= 0) return {};
      if (errno == EINTR) continue;
      if (would_block(errno)) return std::make_error_code(std::errc::operation_would_block);
      break;
    }
    // The kernel or the route does not segment for us: send one by one from now on.
    if (errno != EIO && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOPROTOOPT) return last_error();
    // Control then falls through, so the loop sends this same buffer from offset 0.
    gso_ = false;
  }
  // The last datagram may be shorter: 3000 bytes with a segment of 1200 go out as 1200, 1200 and
  // 600.
  for (std::size_t off = 0; off < data.size(); off += segment) {
    const auto n = std::min(segment, data.size() - off);
    // An error is reported only for the first datagram, when nothing has left and the caller can
    // retry the whole buffer. Reported later, it would make such a retry repeat datagrams already
    // sent.
    if (auto ec = send_one(to, data.subspan(off, n))) {
      // Datagrams already sent stay sent; the rest count as lost and QUIC resends them.
      return off == 0 ? ec : std::error_code{};
    }
  }
  return {};
}

std::error_code UdpSocket::receive(std::span<std::uint8_t> buffer, Received& out) {
  iovec iov{buffer.data(), buffer.size()};
  sockaddr_storage from{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = ::recvmsg(socket_.native_handle(), &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (would_block(errno)) return std::make_error_code(std::errc::operation_would_block);
    return last_error();
  }
  out.size = static_cast<std::size_t>(n);
  // Assumes a single datagram unless a control message below says otherwise. A size of 3000 with
  // segment 1200 means three datagrams, the last of 600 bytes.
  out.segment = out.size;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
      // The kernel delivers this size as an int, unlike the 16-bit value used for sending.
      int seg = 0;
      std::memcpy(&seg, CMSG_DATA(cm), sizeof(seg));
      if (seg > 0) out.segment = static_cast<std::size_t>(seg);
    }
  }
  // recvmsg has set msg_namelen to the real address length, and the copied bytes carry the address
  // family, so this works for IPv4 and IPv6.
  out.from.resize(msg.msg_namelen);
  std::memcpy(out.from.data(), &from, msg.msg_namelen);
  return {};
}

}  // namespace kestrova::transport
