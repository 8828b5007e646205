/*
 * Runs QUIC connections over one UDP socket, with connection state confined to a strand.
 * receive_loop reads datagrams, on_datagram finds the connection by its connection ID, and
 * read_packet feeds ngtcp2; write_packets then sends what is due and arm_timer schedules the next
 * deadline. A connection moves from Handshaking to Established, then through Closing or Draining,
 * or directly, to Gone. end_connection is where waiting operations learn the outcome, and forget
 * removes the connection from conns_ and by_cid_. Other threads see only the copies in ConnShared.
 */
#include "quic_core.hpp"

#include "kestrova/transport/quic/quic_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace kestrova::transport::detail {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

// Short-header packets do not state how long their connection ID is, so on_datagram has to assume
// this length for them. The IDs handed out here must therefore all be this long.
constexpr std::size_t kCidLen = 16;
// Receive windows: a whole 16 MiB frame (plus its tag and prefix) fits in one stream's
// window, and three such streams in the connection's.
constexpr std::uint64_t kStreamWindow = 16 * 1024 * 1024 + 64 * 1024;
constexpr std::uint64_t kConnWindow = 3 * kStreamWindow;
// Also becomes unaccepted_cap in new_connection, unless the tuning overrides the number of
// streams.
constexpr std::uint64_t kMaxStreamsBidi = 100;
constexpr std::size_t kMaxPacket = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
constexpr std::size_t kMaxBurstPackets = 64;
// Datagrams handled before the loop lets other work on the thread run: a fast peer's
// backlog (GRO hands over up to 64 at once) must not hold back the readers and writers
// of other streams, such as input behind a bulk upload, for milliseconds.
constexpr std::size_t kPacketsPerTurn = 32;
constexpr std::size_t kPacketsPerFlush = 32;
// Limits how many late packets a closing connection answers with its stored close packet.
constexpr unsigned kMaxCloseRepeats = 8;
// Deadlines nearer than this, 0.1 ms, are posted to the strand by arm_timer instead of using a
// kernel timer.
constexpr std::uint64_t kShortestTimerNs = 100'000;

// The ID is raw bytes and may contain zeros, so the length is passed explicitly.
std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

void random_bytes(std::uint8_t* out, std::size_t len) { (void)gnutls_rnd(GNUTLS_RND_NONCE, out, len); }

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = kCidLen;
  random_bytes(cid.data, kCidLen);
  return cid;
}

ip::udp::endpoint endpoint_of(const ngtcp2_addr& a) {
  ip::udp::endpoint ep;
  std::memcpy(ep.data(), a.addr, a.addrlen);
  ep.resize(a.addrlen);
  return ep;
}

// The result borrows the endpoint's storage, so the endpoint must outlive it. The const_cast is
// there because ngtcp2's address struct holds a non-const pointer.
ngtcp2_addr addr_of(const ip::udp::endpoint& ep) {
  return {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(ep.data())),
          static_cast<ngtcp2_socklen>(ep.size())};
}

}  // namespace

// The gate for reading, writing, timers and closing. Since end_connection checks it first and then
// moves to a later phase, a connection ends just once.
bool active(const ConnState& c) {
  return c.phase == ConnState::Phase::Handshaking || c.phase == ConnState::Phase::Established;
}

Error closed_error(const ConnState& c) {
  // Without a recorded ending there is no text or code to report, so the endpoint is named as the
  // cause.
  if (!c.ending) return Error(QuicError::EndpointClosed);
  const auto& e = *c.ending;
  switch (e.origin) {
    case ConnectionClose::Origin::Peer: return Error(e.display(), to_error_code(QuicError::ClosedByPeer));
    case ConnectionClose::Origin::Local: return Error(e.display(), to_error_code(QuicError::ClosedLocally));
    case ConnectionClose::Origin::TimedOut: return Error(QuicError::TimedOut);
    case ConnectionClose::Origin::Endpoint: return Error(QuicError::EndpointClosed);
  }
  return Error(QuicError::EndpointClosed);
}

namespace {

// Why a dial that never completed its handshake failed.
Error dial_error(const ConnState& c) {
  // A reason recorded on this side, such as a rejected certificate or a wrong ALPN, says more than
  // the close that followed from it, so it goes first.
  if (c.handshake_failure) return Error(*c.handshake_failure).context("QUIC handshake");
  if (c.ending && c.ending->origin == ConnectionClose::Origin::Peer && !c.ending->application) {
    const auto code = c.ending->code;
    if (code == NGTCP2_CONNECTION_REFUSED) return Error(QuicError::ConnectionRefused);
    // TLS alerts travel as 0x100 plus the alert number. Code 0x128 leaves 0x100 after masking, and
    // its low byte 0x28 is alert 40, handshake failure.
    if ((code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
      const char* alert = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(code & 0xff));
      return Error(fmt::format("peer refused the TLS handshake: {}", alert ? alert : "unknown alert"),
                   to_error_code(QuicError::HandshakeFailed))
          .context("QUIC handshake");
    }
  }
  return closed_error(c).context("QUIC handshake");
}

// The code stays 0 here; close_after_error fills in the one that goes on the wire.
ConnectionClose close_from_liberr(int liberr) {
  return {ConnectionClose::Origin::Local, false, 0, ngtcp2_strerror(liberr)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared state and guards

void ConnShared::set_close(const ConnectionClose& c) {
  std::lock_guard lock(mu_);
  // The first recorded close wins. The lock is needed because close_reason() reads this from
  // callers' threads.
  if (!close_) close_ = c;
}

std::optional<ConnectionClose> ConnShared::close() const {
  std::lock_guard lock(mu_);
  return close_;
}

// Both timers are built on the owner's strand, so their handlers run there together with
// everything else that touches this state.
ConnState::ConnState(QuicCore& owner) : core(owner), gap_timer(owner.strand()), timer(owner.strand()) {}

// The TLS session (a member) goes after the connection that points at it.
ConnState::~ConnState() { QuicCore::free_native(*this); }

EndpointGuard::~EndpointGuard() {
  // The last guard may be dropped on any thread, so the shutdown is posted; the captured pointer
  // keeps the core alive until it has run.
  asio::post(core_->strand(), [core = core_] { core->shutdown(); });
}

// shared_ is read from the member state_, because the parameter has been moved from by then.
// state_ must therefore be initialised before shared_.
ConnGuard::ConnGuard(std::shared_ptr<EndpointGuard> endpoint, std::shared_ptr<ConnState> state)
    : endpoint_(std::move(endpoint)), state_(std::move(state)), shared_(state_->shared) {}

ConnGuard::~ConnGuard() {
  // Moves the state into the handler, so this guard's reference is let go there and not on the
  // thread that dropped the guard.
  asio::post(core()->strand(), [core = core(), state = std::move(state_)] { core->release(state); });
}

ip::udp::endpoint normalize(const ip::udp::endpoint& ep) {
  if (ep.address().is_v6() && ep.address().to_v6().is_v4_mapped())
    return {ip::make_address_v4(ip::v4_mapped, ep.address().to_v6()), ep.port()};
  return ep;
}

// ---------------------------------------------------------------------------------------
// Endpoint

QuicCore::QuicCore(const asio::any_io_executor& ex, std::unique_ptr<UdpSocket> socket, Config config)
    : strand_(asio::make_strand(ex)), socket_(std::move(socket)), config_(std::move(config)) {
  // local_ is the local half of each path given to ngtcp2; it keeps its default value if the
  // lookup fails.
  if (auto local = socket_->local_endpoint()) local_ = *local;
  // Room for a full burst at the largest packet size. write_packets flushes whenever less than one
  // such packet is left.
  tx_buf_.resize(kMaxBurstPackets * kMaxPacket);
  rx_buf_.resize(64 * 1024);
}

QuicCore::~QuicCore() = default;

namespace {

// Lets the cores of one io_context drop their parked handlers when it shuts down.
class CoreRegistry final : public asio::execution_context::service {
 public:
  using key_type = CoreRegistry;
  // Asio finds a service in its context by the address of this object.
  static inline asio::execution_context::id id;

  explicit CoreRegistry(asio::execution_context& ctx) : service(ctx) {}

  void add(std::weak_ptr<QuicCore> core) {
    std::lock_guard lock(mu_);
    // Cores that are already gone are pruned here, so the list does not grow with each endpoint
    // that comes and goes.
    std::erase_if(cores_, [](const auto& w) { return w.expired(); });
    cores_.push_back(std::move(core));
  }

 private:
  // The context calls this when it shuts down its services. The list is swapped out first so that
  // abandon() runs without the mutex held.
  void shutdown() override {
    std::vector<std::weak_ptr<QuicCore>> cores;
    {
      std::lock_guard lock(mu_);
      cores.swap(cores_);
    }
    for (auto& weak : cores)
      if (auto core = weak.lock()) core->abandon();
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<QuicCore>> cores_;
};

}  // namespace

// The core must already be owned by a shared_ptr: the registry takes a weak pointer to it and
// receive_loop calls shared_from_this().
void QuicCore::start() {
  auto& ctx = asio::query(strand_.get_inner_executor(), asio::execution::context);
  asio::use_service<CoreRegistry>(ctx).add(weak_from_this());
  asio::co_spawn(strand_, receive_loop(), asio::detached);
}

Result<ip::udp::endpoint> QuicCore::local_addr() const { return socket_->local_endpoint(); }

// Nanoseconds of the steady clock. arm_timer turns such values back into time points and
// ack_progress() subtracts them from its own reading, so all of them must use this clock.
ngtcp2_tstamp QuicCore::now() const {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void QuicCore::cancel_op(std::uint64_t id) {
  auto it = cancellers_.find(id);
  // An unknown id means the operation has already completed, which is normal when a cancellation
  // crosses with the result.
  if (it == cancellers_.end()) return;
  auto fn = std::move(it->second);
  // Erased before the call, so the canceller may change the map without touching the function that
  // is running.
  cancellers_.erase(it);
  fn();
}

ip::udp::endpoint QuicCore::to_wire(const ip::udp::endpoint& ep) const {
  if (socket_->is_v6() && ep.address().is_v4())
    return {ip::make_address_v6(ip::v4_mapped, ep.address().to_v4()), ep.port()};
  return ep;
}

void QuicCore::connect(PendingOp<Result<std::shared_ptr<ConnState>>> op, ip::udp::endpoint remote,
                       std::string server_name, CertificateCheck check) {
  if (shut_down_) return op.complete(Error(QuicError::EndpointClosed));
  const auto wire = to_wire(remote);
  // After to_wire a mismatch means an IPv6 target on an IPv4 socket, which has no mapping.
  if (wire.address().is_v6() != socket_->is_v6())
    return op.complete(Error(QuicError::Unreachable).context(fmt::format("dial {}", remote.address().to_string())));

  auto made = new_connection(false, wire, random_cid(), random_cid(), nullptr, NGTCP2_PROTO_VER_V1, server_name);
  if (!made) return op.complete(std::move(made.error()).context("start QUIC connection"));
  auto c = *made;
  c->certificate_check = check;  // before any server packet can reach the TLS stack
  std::weak_ptr<ConnState> weak = c;
  // The canceller completes the dial before closing. In the other order end_connection would find
  // the dial still waiting and report a handshake error instead of Cancelled.
  park(c->dial_op, std::move(op), [this, weak] {
    auto c = weak.lock();
    if (!c) return;
    complete(c->dial_op, Result<std::shared_ptr<ConnState>>(Error(QuicError::Cancelled)));
    close(c, 0, "");
  });
  // Sends the first handshake packet; from here on, received packets and the timer drive the dial.
  write_packets(*c);
  arm_timer(*c);
}

void QuicCore::accept(PendingOp<Result<std::shared_ptr<ConnState>>> op) {
  if (shut_down_) return op.complete(Error(QuicError::EndpointClosed));
  // Connections that finished before anyone asked are served in order of arrival. The queue can
  // also hold errors from handshakes that failed.
  if (!accepted_.empty()) {
    auto r = std::move(accepted_.front());
    accepted_.pop_front();
    if (r) (*r)->handed_out = true;
    return op.complete(std::move(r));
  }
  park(accept_op_, std::move(op), [this] {
    complete(accept_op_, Result<std::shared_ptr<ConnState>>(Error(QuicError::Cancelled)));
  });
}

void QuicCore::deliver_incoming(ConnState& c, Result<std::shared_ptr<ConnState>> r) {
  // Ignores dialed connections, those an acceptor already has, and those that clear_admitted has
  // withdrawn.
  if (!c.admitted || c.handed_out) return;
  c.handed_out = true;  // either to a waiting accept() or into the queue
  if (accept_op_) return complete(accept_op_, std::move(r));
  // Still unclaimed while it sits in the queue: accept() sets the flag on hand-over, and
  // clear_admitted finds the connections to close by its absence.
  c.handed_out = false;
  accepted_.push_back(std::move(r));
}

// Replaces the whole list. Address and port must both match later, and connections that already
// exist are not affected.
void QuicCore::set_admitted(std::vector<ip::udp::endpoint> peers) {
  admitted_.clear();
  for (const auto& p : peers) admitted_.push_back(normalize(p));
}

void QuicCore::clear_admitted() {
  admitted_.clear();
  accepted_.clear();
  std::vector<std::shared_ptr<ConnState>> unclaimed;
  // Collected first because ending a connection can erase it from conns_. Handshakes still under
  // way count as unclaimed too.
  for (auto& [ptr, c] : conns_)
    if (c->admitted && !c->handed_out && active(*c)) unclaimed.push_back(c);
  for (auto& c : unclaimed) {
    // Also stops end_connection from queueing an error for a handshake that this cuts short.
    c->admitted = false;  // nobody will take it now
    close(c, 0, "");
  }
}

void QuicCore::shutdown() {
  if (shut_down_) return;
  // Set before the connections are ended, so end_connection forgets them at once instead of
  // leaving each one to linger on a timer.
  shut_down_ = true;
  std::vector<std::shared_ptr<ConnState>> all;
  for (auto& [ptr, c] : conns_) all.push_back(c);
  for (auto& c : all) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    end_connection(*c, {ConnectionClose::Origin::Endpoint, true, 0, ""}, active(*c) ? &ccerr : nullptr);
    // Needed for connections that were already closing, since end_connection returns early for
    // those.
    forget(*c);
  }
  complete(accept_op_, Result<std::shared_ptr<ConnState>>(Error(QuicError::EndpointClosed)));
  accepted_.clear();
  boost::system::error_code ignored;
  // Closing the socket fails the pending read wait, which is how receive_loop ends.
  socket_->asio_socket().close(ignored);
}

// Called while the io_context is being torn down, when posted completions would no longer run.
// Parked operations are therefore destroyed, not completed.
void QuicCore::abandon() {
  shut_down_ = true;
  // Moved out first: the handlers' destructors may post, and must find the core consistent.
  auto conns = std::move(conns_);
  auto by_cid = std::move(by_cid_);
  auto cancellers = std::move(cancellers_);
  auto accept_op = std::move(accept_op_);
  auto accepted = std::move(accepted_);
  // A moved-from container has unspecified contents, so each one is cleared explicitly.
  conns_.clear();
  by_cid_.clear();
  cancellers_.clear();
  accepted_.clear();
  waiting_writers_.clear();
  for (auto& [ptr, c] : conns) {
    // Handles in the very frames being destroyed may still hold the states: empty the
    // slots themselves rather than trusting the containers to be the last owners.
    for (auto& [id, st] : c->streams) {
      st->write_op = {};
      st->finish_op = {};
      st->read_op = {};
    }
    c->streams.clear();
    c->incoming.clear();
    c->opened_ahead.clear();
    c->close_waiters.clear();
    c->accept_bi_op = {};
    c->open_bi_op = {};
    c->dial_op = {};
  }
  boost::system::error_code ignored;
  socket_->asio_socket().close(ignored);
}

// ---------------------------------------------------------------------------------------
// Socket

asio::awaitable<void> QuicCore::receive_loop() {
  // Keeps the core alive for as long as the loop runs, so it takes an error from the socket or
  // shut_down_ to end both.
  auto self = shared_from_this();
  std::vector<std::shared_ptr<ConnState>> touched;
  bool backlog = false;  // the last turn ended on its budget, not on an empty socket
  for (;;) {
    if (backlog) {
      // Goes to the back of the strand's queue without waiting for the socket, which still has
      // datagrams to read.
      co_await asio::post(strand_, asio::use_awaitable);
    } else {
      auto [ec] = co_await socket_->asio_socket().async_wait(ip::udp::socket::wait_read,
                                                              asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
    // Checked again because shutdown() may have run while the loop was suspended.
    if (shut_down_) co_return;
    std::size_t since_flush = 0, packets = 0;
    auto flush = [&] {
      // Answer what was read: acknowledgements and new data go out together.
      touched.clear();
      // Copied out first, since writing can end a connection and erase it from conns_ during the
      // walk.
      for (auto& [ptr, c] : conns_)
        if (c->write_posted) touched.push_back(c);
      for (auto& c : touched) {
        write_packets(*c);
        arm_timer(*c);
      }
      since_flush = 0;
    };
    backlog = false;
    while (!shut_down_) {
      // Tested between reads, not between datagrams, so a turn can overshoot: after 31 datagrams
      // one more read may add 64 and end it at 95.
      if (packets >= kPacketsPerTurn) {
        backlog = true;
        break;
      }
      UdpSocket::Received r;
      if (socket_->receive(rx_buf_, r)) break;
      // One read can hold several datagrams of equal size with a shorter last one: 3000 bytes in
      // segments of 1200 are handled as 1200, 1200 and 600. The segment must not be zero, or the
      // loop would not advance.
      for (std::size_t off = 0; off < r.size; off += r.segment) {
        const std::size_t n = std::min(r.segment, r.size - off);
        on_datagram(rx_buf_.data() + off, n, r.from);
        ++since_flush;
        ++packets;
      }
      // Acknowledge in step with a fast sender rather than after a whole backlog.
      if (since_flush >= kPacketsPerFlush) flush();
    }
    flush();
  }
}

void QuicCore::on_datagram(const std::uint8_t* data, std::size_t len, const ip::udp::endpoint& from) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen) != 0) return;
  // The lookup goes by connection ID and not by sender address, so packets still find their
  // connection when the peer's address changes.
  if (auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid_.end()) {
    auto c = it->second;  // keeps it alive through a close inside read_packet
    read_packet(*c, data, len, from);
    return;
  }
  // The top bit of the first byte marks a long header, the form that can open a connection.
  // Short-header packets with an unknown ID are dropped without an answer.
  const bool long_header = (data[0] & 0x80) != 0;
  if (long_header) accept_initial(data, len, from);
}

void QuicCore::accept_initial(const std::uint8_t* data, std::size_t len, const ip::udp::endpoint& from) {
  if (shut_down_) return;
  ngtcp2_pkt_hd hd;
  // A nonzero result means that this packet cannot start a connection, so it is ignored.
  if (ngtcp2_accept(&hd, data, len) != 0) return;

  if (!admit_any_ && std::find(admitted_.begin(), admitted_.end(), normalize(from)) == admitted_.end()) {
    // Refuse without keeping any state: one Initial packet carrying CONNECTION_CLOSE.
    std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> out;
    // The IDs are swapped for the answer: the client's source ID becomes the destination, and the
    // ID it addressed becomes the source.
    const auto n = ngtcp2_crypto_write_connection_close(out.data(), out.size(), hd.version, &hd.scid, &hd.dcid,
                                                        NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (n > 0) (void)socket_->send(from, {out.data(), static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
    return;
  }

  auto made = new_connection(true, from, hd.scid, random_cid(), &hd.dcid, hd.version, "");
  if (!made) return;
  auto c = *made;
  c->admitted = true;
  // The client keeps using the address it picked until it hears our own.
  c->cids.push_back(cid_key(hd.dcid.data, hd.dcid.datalen));
  // Registers this ID beside the server's own, so further packets of the client's first flight
  // reach this connection and do not start another.
  by_cid_[c->cids.back()] = c;
  read_packet(*c, data, len, from);
}

// Returns false when the batch had to be queued; the caller must then stop writing. The queue
// takes a copy because the caller's buffer is reused for the next burst.
bool QuicCore::send_batch(const ip::udp::endpoint& to, std::span<const std::uint8_t> data, std::size_t segment) {
  // While older batches wait, new ones join behind them to keep the order. A write wait is already
  // pending then, so no second one is started.
  if (blocked_.empty()) {
    const auto ec = socket_->send(to, data, segment);
    if (ec != std::errc::operation_would_block) return true;  // other errors: lost datagrams
    wait_for_socket();
  }
  blocked_.push_back({to, std::vector<std::uint8_t>(data.begin(), data.end()), segment});
  return false;
}

void QuicCore::wait_for_socket() {
  socket_->asio_socket().async_wait(
      ip::udp::socket::wait_write,
      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->shut_down_) return;
        auto& queue = self->blocked_;
        while (!queue.empty()) {
          const auto& b = queue.front();
          // Still full: the batch stays at the front and another wait takes over from this one.
          if (self->socket_->send(b.to, b.data, b.segment) == std::errc::operation_would_block) {
            self->wait_for_socket();
            return;
          }
          queue.pop_front();
        }
        // Writers resume after the queue has drained, since write_packets refuses to run while
        // blocked_ holds anything.
        auto waiting = std::move(self->waiting_writers_);
        self->waiting_writers_.clear();
        for (auto& w : waiting) {
          if (auto c = w.lock()) {
            c->waiting_for_socket = false;
            self->schedule_write(*c);
          }
        }
      }));
}

// ---------------------------------------------------------------------------------------
// Connections

std::shared_ptr<ConnState> QuicCore::handle_of(ConnState& c) const {
  // Turns a plain reference into a shared handle. Null means that the connection has been
  // forgotten, and callers have to expect that.
  auto it = conns_.find(&c);
  return it == conns_.end() ? nullptr : it->second;
}

// Builds the ngtcp2 connection first, then the TLS session, and links the two. The connection
// enters conns_ and by_cid_ as the last step, so each early error return just drops the one
// reference and ~ConnState cleans up.
Result<std::shared_ptr<ConnState>> QuicCore::new_connection(bool server, const ip::udp::endpoint& wire_remote,
                                                            const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                                            const ngtcp2_cid* original_dcid, std::uint32_t version,
                                                            std::string_view server_name) {
  auto c = std::make_shared<ConnState>(*this);
  c->is_server = server;
  c->server_name = std::string(server_name);
  c->wire_remote = wire_remote;
  c->tuning = server ? config_.server_tuning.get() : config_.client_tuning.get();
  c->shared->remote = normalize(wire_remote);
  // The TLS glue has a session and needs its ngtcp2_conn. The lookup reads the pointer at call
  // time, so it can be installed before the connection has been created.
  c->conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; };
  c->conn_ref.user_data = c.get();

  const ngtcp2_path path{addr_of(local_), addr_of(wire_remote), nullptr};
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();
  // The idle timeout is the only bound on the handshake as well.
  settings.handshake_timeout = c->tuning->idle_timeout_ns();
  settings.max_window = kConnWindow;
  settings.max_stream_window = kStreamWindow;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = c->tuning->max_data_for_testing.value_or(kStreamWindow);
  params.initial_max_stream_data_bidi_remote = c->tuning->max_data_for_testing.value_or(kStreamWindow);
  params.initial_max_data = c->tuning->max_data_for_testing.value_or(kConnWindow);
  params.initial_max_streams_bidi = c->tuning->max_streams_bidi_for_testing.value_or(kMaxStreamsBidi);
  // The peer may not open unidirectional streams.
  params.initial_max_streams_uni = 0;
  c->unaccepted_cap = params.initial_max_streams_bidi;
  params.max_idle_timeout = c->tuning->idle_timeout_ns();
  if (server) {
    // The client compares this with the ID it first chose and rejects the handshake if they
    // differ.
    params.original_dcid = *original_dcid;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof(params.stateless_reset_token));
  }

  const ngtcp2_callbacks& callbacks = server ? server_callbacks() : client_callbacks();
  const int rv = server ? ngtcp2_conn_server_new(&c->conn, &dcid, &scid, &path, version, &callbacks, &settings,
                                                 &params, nullptr, c.get())
                        : ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, version, &callbacks, &settings,
                                                 &params, nullptr, c.get());
  if (rv != 0) return Error(fmt::format("ngtcp2_conn_{}_new: {}", server ? "server" : "client", ngtcp2_strerror(rv)));

  auto tls = server ? config_.server_tls.new_session()
                    : config_.client_tls.new_session(server_name, &verify_server_cert_callback);
  if (!tls) return std::move(tls.error()).context("start TLS session");
  c->tls = std::move(*tls);
  const int crv = server ? ngtcp2_crypto_gnutls_configure_server_session(c->tls.get())
                         : ngtcp2_crypto_gnutls_configure_client_session(c->tls.get());
  if (crv != 0) return Error("ngtcp2_crypto_gnutls_configure_session failed");
  // The crypto library expects a conn_ref behind the session pointer. It lives inside the
  // ConnState, which must therefore outlive the session.
  gnutls_session_set_ptr(c->tls.get(), &c->conn_ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls.get());
  ngtcp2_conn_set_keep_alive_timeout(c->conn, c->tuning->keep_alive_ns());

  // Packets for this connection carry our source ID as their destination, so that is the key to
  // register.
  c->cids.push_back(cid_key(scid.data, scid.datalen));
  by_cid_[c->cids.back()] = c;
  conns_[c.get()] = c;
  return c;
}

void QuicCore::read_packet(ConnState& c, const std::uint8_t* data, std::size_t len, const ip::udp::endpoint& from) {
  if (c.phase == ConnState::Phase::Closing) {
    // The peer has not heard our close yet.
    if (!c.close_packet.empty() && c.close_repeats++ < kMaxCloseRepeats)
      (void)socket_->send(c.wire_remote, c.close_packet, c.close_packet.size());
    return;
  }
  if (!active(c)) return;

  const ngtcp2_path path{addr_of(local_), addr_of(from), nullptr};
  const ngtcp2_pkt_info pi{};
  ngtcp2_conn_stat before;
  // The figures from before and after the read are compared to tell whether this packet
  // acknowledged anything.
  ngtcp2_conn_get_conn_stat(c.conn, &before);
  const int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, now());
  if (rv == 0) {
    // Only an acknowledgement takes packets out of flight without a timer: the peer is
    // still there, and whatever still waits waits from now.
    ngtcp2_conn_stat after;
    ngtcp2_conn_get_conn_stat(c.conn, &after);
    if (after.bytes_in_flight < before.bytes_in_flight)
      publish_ack_wait(c, after.bytes_in_flight > 0 ? now() : 0);
    // Set without posting anything: the flush in receive_loop looks for this flag, so one write
    // answers the whole batch.
    c.write_posted = true;  // the receive loop writes once the batch is read
    return;
  }
  if (rv == NGTCP2_ERR_DRAINING) {
    const ngtcp2_connection_close_error* ccerr = nullptr;
    ngtcp2_connection_close_error received;
    ngtcp2_conn_get_connection_close_error(c.conn, &received);
    ccerr = &received;
    // The reason is copied because the received bytes belong to the library.
    ConnectionClose ending{ConnectionClose::Origin::Peer,
                           ccerr->type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION, ccerr->error_code,
                           std::string(reinterpret_cast<const char*>(ccerr->reason), ccerr->reasonlen)};
    end_connection(c, std::move(ending), nullptr);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    // The library asks for a silent drop, so no close packet is sent and the connection goes
    // straight to Gone.
    end_connection(c, close_from_liberr(rv), nullptr);
    return;
  }
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(c.conn);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    // A callback such as on_verify_server_cert may have stored the exact reason already, and the
    // bare alert name must not replace it.
    if (!c.handshake_failure) {
      const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
      c.handshake_failure = Error(fmt::format("TLS handshake failed: {}", name ? name : "unknown alert"),
                                  to_error_code(QuicError::HandshakeFailed));
    }
    end_connection(c, {ConnectionClose::Origin::Local, false, ccerr.error_code, "TLS handshake failed"}, &ccerr);
    return;
  }
  if (rv == NGTCP2_ERR_CALLBACK_FAILURE && c.peer_violation) {
    // A local copy, because ccerr points into its reason text until end_connection has written the
    // packet.
    const ConnectionClose ending = *c.peer_violation;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error(
        &ccerr, ending.code, reinterpret_cast<const std::uint8_t*>(ending.reason.data()), ending.reason.size());
    end_connection(c, ending, &ccerr);
    return;
  }
  // An ALPN mismatch also ends up here: it fails the callback without a peer_violation, and
  // dial_error reports the stored handshake_failure.
  close_after_error(c, rv);
}

void QuicCore::close_after_error(ConnState& c, int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  auto ending = close_from_liberr(liberr);
  // Takes the code that the library derived from the error, so the recorded ending agrees with
  // what the peer is told.
  ending.code = ccerr.error_code;
  end_connection(c, std::move(ending), &ccerr);
}

void QuicCore::close(const std::shared_ptr<ConnState>& c, std::uint64_t code, std::string reason) {
  // Makes repeated closes do nothing, including the one from release() after the connection has
  // already ended.
  if (!active(*c)) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  // The reason is copied, not moved: ccerr still points at the parameter's bytes while the close
  // packet is written.
  end_connection(*c, {ConnectionClose::Origin::Local, true, code, reason}, &ccerr);
}

// The single way out of the active phases. It sends the close if one is given, records the ending,
// fails whatever is waiting, and then either forgets the connection or lets it linger. Passing
// null for send_close ends it without telling the peer.
void QuicCore::end_connection(ConnState& c, ConnectionClose ending,
                              const ngtcp2_connection_close_error* send_close) {
  if (!active(c)) return;
  if (send_close != nullptr) {
    std::array<std::uint8_t, kMaxPacket> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    const auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf.data(), buf.size(), send_close, now());
    if (n > 0) {
      // Kept so that read_packet can repeat it without asking the library again.
      c.close_packet.assign(buf.begin(), buf.begin() + n);
      (void)socket_->send(c.wire_remote, c.close_packet, c.close_packet.size());
    }
  }
  // Must come before the phase changes, because update_stats reads the losses of live streams just
  // while the connection is active.
  update_stats(c);
  // Closing when we announce the end, Draining when the peer did, and Gone when neither side has
  // anything to say, as after a timeout.
  c.phase = send_close != nullptr ? ConnState::Phase::Closing
            : ending.origin == ConnectionClose::Origin::Peer ? ConnState::Phase::Draining
                                                              : ConnState::Phase::Gone;
  c.ending = ending;
  c.shared->set_close(ending);

  // Everyone still waiting learns how it ended.
  if (c.dial_op) complete(c.dial_op, Result<std::shared_ptr<ConnState>>(dial_error(c)));
  // An unset alpn means that the handshake did not finish. An established connection was already
  // delivered once, so its ending must not be delivered as well.
  if (!c.handed_out && c.admitted && c.shared->alpn.empty())
    deliver_incoming(c, dial_error(c));
  const Error gone = closed_error(c);
  complete(c.accept_bi_op, Result<std::shared_ptr<StreamState>>(gone));
  complete(c.open_bi_op, Result<std::shared_ptr<StreamState>>(gone));
  for (auto& [id, s] : c.streams) fail_stream(*s, Error(StreamError::ConnectionClosed).context(ending.display()));
  for (auto& w : c.close_waiters) complete(w, Result<ConnectionClose>(ending));
  c.close_waiters.clear();

  if (c.phase == ConnState::Phase::Gone || shut_down_) {
    forget(c);
    return;
  }
  // Closing or draining: stay around for three probe timeouts to absorb late packets.
  const auto linger = std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(c.conn));
  c.timer_expiry = UINT64_MAX;
  // Setting the expiry cancels the earlier wait, whose handler then returns on its error. With a
  // probe timeout of 100 ms the connection lingers for 300 ms.
  c.timer.expires_after(linger);
  c.timer.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this(), weak = std::weak_ptr<ConnState>(handle_of(c))](boost::system::error_code ec) {
        if (ec) return;
        if (auto c = weak.lock()) self->forget(*c);
      }));
}

// Calling it twice is fine: the second call no longer finds the entry. The reference is moved out
// before the erase so that c stays valid for the rest of the function.
void QuicCore::forget(ConnState& c) {
  auto it = conns_.find(&c);
  if (it == conns_.end()) return;
  auto keep = std::move(it->second);
  conns_.erase(it);
  c.phase = ConnState::Phase::Gone;
  for (const auto& cid : c.cids) {
    auto found = by_cid_.find(cid);
    // Removes an ID only if it still maps to this connection, because a later registration may
    // have taken the key over.
    if (found != by_cid_.end() && found->second.get() == &c) by_cid_.erase(found);
  }
  c.cids.clear();
  c.timer.cancel();
  c.gap_timer.cancel();
  // Destroyed once the current handler has let go of it.
  asio::post(strand_, [keep = std::move(keep)] {});
}

void QuicCore::release(const std::shared_ptr<ConnState>& c) {
  close(c, 0, "");
}

void QuicCore::wait_closed(const std::shared_ptr<ConnState>& c, PendingOp<Result<ConnectionClose>> op) {
  if (c->ending) return op.complete(*c->ending);
  const auto id = op.id();
  c->close_waiters.push_back(std::move(op));
  // Finds the waiter by id and not by position, since other waiters may have been removed in the
  // meantime. The weak pointer keeps a parked canceller from holding the connection alive.
  cancellers_[id] = [weak = std::weak_ptr<ConnState>(c), id] {
    auto c = weak.lock();
    if (!c) return;
    auto& ws = c->close_waiters;
    for (auto it = ws.begin(); it != ws.end(); ++it) {
      if (it->id() != id) continue;
      it->complete(Error(QuicError::Cancelled));
      ws.erase(it);
      return;
    }
  };
}

void QuicCore::on_timer(const std::shared_ptr<ConnState>& c) {
  if (!active(*c)) return;
  // Marks the kernel timer as spent. The check is needed because the posted shortcut in arm_timer
  // also leads here, possibly while the timer is still armed for later.
  if (c->timer_expiry <= now()) c->timer_expiry = UINT64_MAX;
  const int rv = ngtcp2_conn_handle_expiry(c->conn, now());
  if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    // A timeout is not announced to the peer, so the connection becomes Gone and is forgotten at
    // once.
    end_connection(*c, {ConnectionClose::Origin::TimedOut, false, 0, ""}, nullptr);
    return;
  }
  if (rv != 0) return close_after_error(*c, rv);
  write_packets(*c);
  arm_timer(*c);
}

// Brings the next wake-up forward but does not push it back. With the timer armed for 10 ms and
// the library now asking for 12 ms, nothing changes; on_timer runs at 10 ms and arms the rest.
void QuicCore::arm_timer(ConnState& c) {
  if (!active(c)) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(c.conn);
  // Moving a timer costs a system call; a later deadline can wait for the armed one to
  // fire early (handling an expiry that has not come yet is harmless).
  if (expiry >= c.timer_expiry) return;
  if (expiry <= now() + kShortestTimerNs) {
    // Pacing gaps of a busy sender are a few microseconds: going round the strand is far
    // cheaper than a kernel timer for them.
    if (c.expiry_posted) return;
    c.expiry_posted = true;
    asio::post(strand_, [self = shared_from_this(), weak = std::weak_ptr<ConnState>(handle_of(c))] {
      auto c = weak.lock();
      if (!c) return;
      // Cleared before on_timer, whose own arm_timer call may need to post again.
      c->expiry_posted = false;
      self->on_timer(c);
    });
    return;
  }
  c.timer_expiry = expiry;
  // Replaces any later deadline; the wait that was pending completes with an error and does
  // nothing.
  c.timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  c.timer.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this(), weak = std::weak_ptr<ConnState>(handle_of(c))](boost::system::error_code ec) {
        if (ec) return;
        if (auto c = weak.lock()) self->on_timer(c);
      }));
}

// Merges any number of requests into one posted write. If receive_loop or another write gets there
// first, it clears the flag and the posted handler finds nothing to do.
void QuicCore::schedule_write(ConnState& c) {
  if (c.write_posted) return;
  c.write_posted = true;
  auto it = conns_.find(&c);
  if (it == conns_.end()) return;
  asio::post(strand_, [self = shared_from_this(), weak = std::weak_ptr<ConnState>(it->second)] {
    auto c = weak.lock();
    if (!c || !c->write_posted) return;
    self->write_packets(*c);
    self->arm_timer(*c);
  });
}

StreamState* QuicCore::next_to_send(ConnState& c, std::span<const std::int64_t> skip) {
  auto& ready = ready_scratch_;
  // One scratch vector is reused for all calls, as this runs for each packet and often several
  // times.
  ready.clear();
  for (const auto& [id, s] : c.streams) {
    if (s->closed || s->send_failed) continue;
    if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
    // Skips streams with no new bytes, unless the end of the stream is queued and has not been
    // sent yet.
    if (s->sent_offset == s->send.end_offset() && !(s->fin_queued && !s->fin_sent)) continue;
    ready.push_back({id, s->priority});
  }
  if (ready.empty()) return nullptr;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(c.conn, &cs);
  // Tells the scheduler whether the data in flight is still below the allowance it derives from
  // the measured delivery rate and round-trip time.
  const bool under = cs.bytes_in_flight < SendScheduler::allowance(cs.delivery_rate_sec, cs.min_rtt);
  const auto id = c.scheduler.pick(ready, under);
  return id ? c.streams.at(*id).get() : nullptr;
}

// Fills packets from the streams the scheduler picks and collects them in tx_buf_, so that
// equal-sized ones leave in one system call. It stops at the burst limit, when the library has
// nothing more to send, or when the socket is full. With interactive_only it leaves other streams'
// data for the full write.
void QuicCore::write_packets(ConnState& c, bool interactive_only) {
  if (!interactive_only) c.write_posted = false;  // else a posted full write stays due
  if (!active(c)) return;
  if (!blocked_.empty()) {
    auto handle = handle_of(c);
    // The flag keeps a connection from being listed more than once; wait_for_socket clears it
    // before scheduling the write.
    if (!c.waiting_for_socket && handle) {
      c.waiting_for_socket = true;
      waiting_writers_.push_back(std::move(handle));
    }
    return;
  }

  const ngtcp2_tstamp ts = now();
  const std::size_t path_max = std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(c.conn), 1);
  const std::size_t quantum = ngtcp2_conn_get_send_quantum(c.conn);
  // A send quantum of 12000 bytes with 1200-byte packets allows 10 packets. The clamp ensures
  // progress with a tiny quantum and stays within the size of tx_buf_.
  const std::size_t max_packets = std::clamp<std::size_t>(quantum / path_max, 1, kMaxBurstPackets);

  std::uint8_t* const buf = tx_buf_.data();
  std::size_t off = 0, count = 0, segment = 0, total = 0;
  bool last_short = false;
  ip::udp::endpoint dest = c.wire_remote;
  // Streams that cannot send during this call, because of flow control or a reset. next_to_send
  // leaves them out, or it could pick the same one forever.
  std::vector<std::int64_t> blocked_streams;
  bool urgent = false;  // the packet being filled carries interactive data

  auto flush = [&]() -> bool {
    if (count == 0) return true;
    const bool sent = send_batch(dest, {buf, off}, segment);
    off = count = 0;
    last_short = false;
    return sent;
  };

  while (total < max_packets) {
    // Null is still useful: the library then writes pending acknowledgements or finishes a packet
    // that is partly filled.
    StreamState* s = next_to_send(c, blocked_streams);
    if (interactive_only && s != nullptr && s->priority != SendPriority::Interactive) {
      if (count == 0 && !urgent) break;  // nothing interactive left to write
      s = nullptr;  // closes the packet with what it holds
    }
    std::array<ngtcp2_vec, 4> vec{};
    std::size_t vcnt = 0;
    // Asks the library to keep a packet open while there is room, so that data from several
    // streams can share it. It reports that state as NGTCP2_ERR_WRITE_MORE.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::uint64_t offered = 0;
    if (s != nullptr) {
      vcnt = s->send.pieces_from(s->sent_offset, vec.data(), vec.size());
      for (std::size_t i = 0; i < vcnt; ++i) offered += vec[i].len;
      // The end may be flagged only if the offered pieces reach the last byte. Four pieces cover
      // at most 1 MiB, so a longer remainder goes without it for now.
      if (s->fin_queued && s->sent_offset + offered == s->send.end_offset()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    // Each write needs room for a packet of the largest size, whatever size comes out.
    if (off + kMaxPacket > tx_buf_.size() && !flush()) return;

    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize accepted = -1;
    const auto n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf + off, kMaxPacket, &accepted, flags,
                                             s ? s->id : -1, vec.data(), vcnt, ts);
    // Books what the library took. It runs both when a packet stays open and when it is complete,
    // because either call may have accepted stream bytes.
    auto account = [&] {
      if (s == nullptr || accepted < 0) return;
      if (accepted > 0 && s->priority == SendPriority::Interactive) urgent = true;
      s->sent_offset += static_cast<std::uint64_t>(accepted);
      // With fewer bytes accepted than offered, the end was not sent either, and a later round has
      // to offer it again.
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(accepted) == offered) {
        s->fin_sent = true;
        // Done once the peer holds every byte: a close right after loses nothing.
        if (s->send.size() == 0) complete(s->finish_op, Result<void>());
      }
    };
    if (n < 0) {
      switch (n) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          // Flow control holds this stream back; the others may still fill the packet.
          blocked_streams.push_back(s->id);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
        case NGTCP2_ERR_STREAM_NOT_FOUND:
          // The peer asked us to stop (STOP_SENDING) and the stack reset the stream.
          blocked_streams.push_back(s->id);
          fail_send(*s, Error(StreamError::Reset).context("peer stopped reading the stream"));
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          account();
          continue;
        default:
          // Packets that are already sealed go out ahead of the close.
          flush();
          close_after_error(c, static_cast<int>(n));
          return;
      }
    }
    account();
    // Nothing left to send, or congestion control or pacing allows no more for now.
    if (n == 0) break;

    ++c.sent_packets;
    ++total;
    const auto size = static_cast<std::size_t>(n);
    const auto to = endpoint_of(ps.path.remote);
    // With a segment of 1200, a packet of 900 may still join as the last one. Whatever follows it,
    // or a packet of 1300, starts a new batch.
    if (count > 0 && (size > segment || last_short || to != dest)) {
      // Segmentation needs equal sizes with at most a shorter last one: send what we
      // have and start the next batch with this packet.
      const std::size_t pending = off;
      const bool sent = send_batch(dest, {buf, pending}, segment);
      // The new packet was written behind the old batch, so it moves to the front. The two ranges
      // can overlap, hence memmove.
      std::memmove(buf, buf + pending, size);
      off = count = 0;
      last_short = false;
      if (!sent) {
        // The socket is full: this packet waits its turn behind the kept batch.
        send_batch(to, {buf, size}, size);
        return;
      }
    }
    if (count == 0) {
      // The first packet of a batch sets the segment size and the destination for those that
      // follow.
      segment = size;
      dest = to;
    }
    last_short = size < segment;
    off += size;
    ++count;
    // A packet carrying interactive data leaves at once, not after the rest of the burst
    // has been sealed behind it.
    const bool leave_now = std::exchange(urgent, false);
    if (leave_now || count == UdpSocket::kMaxBatchSegments || off + kMaxPacket > UdpSocket::kMaxBatchBytes) {
      if (!flush()) return;
    }
    // That packet held no interactive data, for instance just acknowledgements, so the restricted
    // pass is over.
    if (interactive_only && !leave_now) break;
  }
  if (!flush()) return;

  // Pacing starts once there is a real round-trip sample; before that the stack would
  // pace at its 333 ms initial guess and stall the handshake.
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(c.conn, &cs);
  if (cs.first_rtt_sample_ts != UINT64_MAX) ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
  update_stats(c);
  // The burst limit was reached and more may be waiting. Posting the rest lets other work on the
  // strand run in between.
  if (total >= max_packets && !interactive_only) schedule_write(c);
}

void QuicCore::update_stats(ConnState& c) {
  if (c.conn == nullptr) return;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(c.conn, &cs);
  // The stack counts losses per stream only; sum the live streams and those already gone.
  std::uint64_t lost = c.closed_streams_lost;
  // Losses are read from the library while the connection is active; closed streams are covered by
  // closed_streams_lost.
  if (active(c))
    for (const auto& [id, s] : c.streams)
      if (!s->closed) lost += ngtcp2_conn_get_stream_loss_count(c.conn, id);
  // The wait starts with the first update that sees data in flight and is left alone afterwards;
  // read_packet restarts it when an acknowledgement arrives.
  if (cs.bytes_in_flight == 0) {
    publish_ack_wait(c, 0);
  } else if (c.ack_wait_since == 0) {
    publish_ack_wait(c, now());
  }
  c.shared->pto_ns.store(ngtcp2_conn_get_pto(c.conn), std::memory_order_relaxed);
  c.shared->held_streams.store(c.streams.size(), std::memory_order_relaxed);
  c.shared->rtt_ns.store(cs.smoothed_rtt, std::memory_order_relaxed);
  c.shared->sent_packets.store(c.sent_packets, std::memory_order_relaxed);
  // The maximum keeps the published count from going backwards once live streams are no longer
  // included in the sum.
  c.shared->lost_packets.store(std::max(lost, c.shared->lost_packets.load(std::memory_order_relaxed)),
                               std::memory_order_relaxed);
}

// Keeps the strand's own value and the one other threads read in step. Zero means that nothing is
// waiting for an acknowledgement.
void QuicCore::publish_ack_wait(ConnState& c, std::uint64_t since) {
  c.ack_wait_since = since;
  c.shared->ack_wait_since_ns.store(since, std::memory_order_relaxed);
}

void QuicCore::keep_alive_every(const std::shared_ptr<ConnState>& c, std::chrono::milliseconds interval) {
  if (!active(*c)) return;
  ngtcp2_conn_set_keep_alive_timeout(c->conn, static_cast<ngtcp2_duration>(
                                                  std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count()));
  // A shorter interval can bring the next deadline forward, so the timer has to be looked at
  // again.
  arm_timer(*c);
}

int QuicCore::on_handshake_completed(ConnState& c) {
  // GnuTLS already enforces ALPN on the server; the client checks what the server chose.
  const std::string alpn = negotiated_alpn(c.tls.get());
  if (alpn != config_.alpn) {
    c.handshake_failure = Error(fmt::format("ALPN \"{}\" not negotiated", config_.alpn),
                                to_error_code(QuicError::HandshakeFailed));
    // Makes the library's read call fail, after which read_packet closes the connection and the
    // dialer gets the error stored above.
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // Set before the connection is delivered, because end_connection takes an unset alpn to mean
  // that the handshake did not finish.
  c.shared->alpn = alpn;
  c.phase = ConnState::Phase::Established;
  auto self = handle_of(c);
  if (!self) return NGTCP2_ERR_CALLBACK_FAILURE;
  if (!c.is_server) {
    // The dialer owns it from here on.
    c.handed_out = true;
    complete(c.dial_op, Result<std::shared_ptr<ConnState>>(self));
  } else {
    deliver_incoming(c, self);
  }
  return 0;
}

int QuicCore::on_new_connection_id(ConnState& c, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
  // The library chooses the length; the bytes and the reset token are random.
  cid->datalen = len;
  random_bytes(cid->data, len);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  auto handle = handle_of(c);
  if (!handle) return NGTCP2_ERR_CALLBACK_FAILURE;
  // The ID goes into both the connection's list and the lookup map, since forget() walks the list
  // to clean the map.
  c.cids.push_back(cid_key(cid->data, cid->datalen));
  by_cid_[c.cids.back()] = std::move(handle);
  return 0;
}

int QuicCore::on_remove_connection_id(ConnState& c, const ngtcp2_cid* cid) {
  const auto key = cid_key(cid->data, cid->datalen);
  auto it = by_cid_.find(key);
  // Takes the ID out of the map only while it belongs to this connection, the same rule that
  // forget() follows.
  if (it != by_cid_.end() && it->second.get() == &c) by_cid_.erase(it);
  c.cids.erase(std::remove(c.cids.begin(), c.cids.end(), key), c.cids.end());
  return 0;
}

int QuicCore::on_verify_server_cert(ConnState& c, gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) {
    c.handshake_failure = Error("server presented no certificate", to_error_code(QuicError::CertificateRejected));
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Passes on the first certificate, which in TLS is the server's own, together with the check
  // chosen for this dial in connect().
  auto verdict = config_.client_tls.verifier().verify_server_cert({certs[0].data, certs[0].size}, c.certificate_check);
  if (!verdict) {
    // Stored because the TLS library passes on just an alert; dial_error gives the caller this
    // reason instead.
    c.handshake_failure = verdict.error();
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

}  // namespace kestrova::transport::detail
