#pragma once
// The endpoint's engine: the socket, every connection and every stream, all on one strand.
// Every ngtcp2 call of the library lives in this class (quic_core*.cpp), so a move to a
// newer ngtcp2 touches this class only. The public handles post onto the strand and park
// their operations here until they can complete.

#include "byte_queue.hpp"
#include "pending_op.hpp"
#include "send_scheduler.hpp"
#include "tls_config.hpp"

#include "kestrova/error.hpp"
#include "kestrova/transport/quic/quic_connection.hpp"
#include "kestrova/transport/quic/send_priority.hpp"
#include "kestrova/transport/quic/transport_tuning.hpp"
#include "kestrova/transport/quic/udp_socket.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::transport::detail {

class QuicCore;

// Strand-only state of one stream.
struct StreamState {
  std::int64_t id = -1;

  // Sending: bytes from the peer's last acknowledgement to what was written.
  SendPriority priority = SendPriority::Normal;
  ByteQueue send;
  std::uint64_t sent_offset = 0;  // first byte not yet handed to the QUIC stack
  std::atomic<std::size_t> unacked{0};  // send.size(), for handles off the strand
  bool fin_queued = false;
  bool fin_sent = false;
  std::optional<Error> send_failed;
  PendingOp<Result<void>> write_op;
  std::span<const std::uint8_t> write_rest;
  PendingOp<Result<void>> finish_op;
  bool send_released = false;

  // Receiving.
  ByteQueue recv;
  bool fin_received = false;
  std::optional<Error> recv_failed;
  PendingOp<Result<void>> read_op;
  std::span<std::uint8_t> read_out;
  std::size_t read_done = 0;
  bool recv_released = false;

  bool copy_posted = false;  // continue_copy is on its way
  bool closed = false;      // the QUIC stack is done with the stream
};

// What handles on other threads may read without the strand.
struct ConnShared {
  std::atomic<std::uint64_t> rtt_ns{0};
  std::atomic<std::uint64_t> sent_packets{0};
  std::atomic<std::uint64_t> lost_packets{0};
  // Since when packets asking for an acknowledgement wait with nothing new acknowledged
  // (steady clock, ns); 0 while nothing waits.
  std::atomic<std::uint64_t> ack_wait_since_ns{0};
  std::atomic<std::uint64_t> pto_ns{0};
  std::atomic<std::size_t> held_streams{0};
  boost::asio::ip::udp::endpoint remote;  // fixed before any handle exists
  std::string alpn;                       // fixed before any handle exists

  void set_close(const ConnectionClose& c);
  std::optional<ConnectionClose> close() const;

 private:
  mutable std::mutex mu_;
  std::optional<ConnectionClose> close_;
};

// Strand-only state of one connection.
struct ConnState {
  enum class Phase { Handshaking, Established, Closing, Draining, Gone };

  explicit ConnState(QuicCore& core);
  ~ConnState();
  ConnState(const ConnState&) = delete;
  ConnState& operator=(const ConnState&) = delete;

  QuicCore& core;
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_conn* conn = nullptr;
  TlsSession tls;
  bool is_server = false;
  bool admitted = false;  // incoming, to be handed to accept()
  bool handed_out = false;
  std::string server_name;
  CertificateCheck certificate_check = CertificateCheck::Pinned;  // dialled connections
  const TransportTuning* tuning = nullptr;
  boost::asio::ip::udp::endpoint wire_remote;  // as the socket sees it
  std::shared_ptr<ConnShared> shared = std::make_shared<ConnShared>();

  Phase phase = Phase::Handshaking;
  std::optional<Error> handshake_failure;  // why our side refused the handshake
  // How our side closes the connection when a callback refuses what the peer did.
  std::optional<ConnectionClose> peer_violation;
  std::optional<ConnectionClose> ending;
  std::vector<std::string> cids;

  std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> incoming;
  // The peer's streams are handed out in the order it opened them, their numbering; one
  // whose bytes came first waits here for those opened before it. ngtcp2 reports a stream
  // when its first frame arrives, never the lower numbers that opening it opened
  // implicitly, so a number the peer skipped is waited for only as long as a loss takes
  // to repair (gap_timer); then the ones behind it go out.
  std::map<std::int64_t, std::shared_ptr<StreamState>> opened_ahead;
  std::int64_t next_peer_bidi = -1;  // the lowest of the peer's streams not yet handed out
  // Most of the peer's streams that may wait in opened_ahead and incoming together: the
  // stream credit we grant.
  std::uint64_t unaccepted_cap = 0;
  boost::asio::steady_timer gap_timer;
  std::int64_t gap_at = -1;  // the number gap_timer waits for; -1 when not armed
  PendingOp<Result<std::shared_ptr<StreamState>>> accept_bi_op;
  PendingOp<Result<std::shared_ptr<StreamState>>> open_bi_op;
  SendPriority open_bi_priority = SendPriority::Normal;  // of the stream open_bi_op waits for
  SendScheduler scheduler;
  std::vector<PendingOp<Result<ConnectionClose>>> close_waiters;
  PendingOp<Result<std::shared_ptr<ConnState>>> dial_op;

  boost::asio::steady_timer timer;
  std::uint64_t timer_expiry = UINT64_MAX;  // when the kernel timer fires, if armed
  bool expiry_posted = false;               // a near expiry is handled by a post instead
  bool write_posted = false;
  bool waiting_for_socket = false;
  std::uint64_t sent_packets = 0;
  std::uint64_t closed_streams_lost = 0;
  std::uint64_t ack_wait_since = 0;  // see ConnShared::ack_wait_since_ns
  std::vector<std::uint8_t> close_packet;  // repeated to a peer that keeps talking while we close
  unsigned close_repeats = 0;
};

class QuicCore final : public CancelSink, public std::enable_shared_from_this<QuicCore> {
 public:
  struct Config {
    TlsServerConfig server_tls;
    TlsClientConfig client_tls;
    std::shared_ptr<const TransportTuning> server_tuning;
    std::shared_ptr<const TransportTuning> client_tuning;
    std::vector<std::uint8_t> certificate_der;
    std::string alpn;
  };

  QuicCore(const boost::asio::any_io_executor& ex, std::unique_ptr<UdpSocket> socket, Config config);
  ~QuicCore() override;

  // Starts reading the socket. Called once, right after construction.
  void start();

  const Strand& strand() const override { return strand_; }
  void cancel_op(std::uint64_t id) override;

  // Thread-safe.
  Result<boost::asio::ip::udp::endpoint> local_addr() const;
  std::span<const std::uint8_t> certificate_der() const { return config_.certificate_der; }

  // Everything below runs on the strand.
  void connect(PendingOp<Result<std::shared_ptr<ConnState>>> op, boost::asio::ip::udp::endpoint remote,
               std::string server_name, CertificateCheck check);
  void accept(PendingOp<Result<std::shared_ptr<ConnState>>> op);
  void set_admitted(std::vector<boost::asio::ip::udp::endpoint> peers);
  void admit_any() { admit_any_ = true; }
  void clear_admitted();
  void shutdown();
  // The io_context is being torn down and nothing will run again: destroys every parked
  // operation unrun. A parked handler may own the last handle of this very core, a cycle
  // nothing else would ever break.
  void abandon();

  void open_bi(const std::shared_ptr<ConnState>& c, SendPriority priority,
               PendingOp<Result<std::shared_ptr<StreamState>>> op);
  void accept_bi(const std::shared_ptr<ConnState>& c, PendingOp<Result<std::shared_ptr<StreamState>>> op);
  void close(const std::shared_ptr<ConnState>& c, std::uint64_t code, std::string reason);
  void wait_closed(const std::shared_ptr<ConnState>& c, PendingOp<Result<ConnectionClose>> op);
  void keep_alive_every(const std::shared_ptr<ConnState>& c, std::chrono::milliseconds interval);
  // The last public handle of the connection is gone.
  void release(const std::shared_ptr<ConnState>& c);

  void write(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
             std::span<const std::uint8_t> data, PendingOp<Result<void>> op);
  void finish(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
              PendingOp<Result<void>> op);
  void reset(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s, std::uint64_t code);
  void set_priority(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s, SendPriority p);
  void release_send(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s);
  void read(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
            std::span<std::uint8_t> out, PendingOp<Result<void>> op);
  void stop(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s, std::uint64_t code);
  void release_recv(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s);

  // Entry points of the ngtcp2 and GnuTLS callbacks (quic_core_callbacks.cpp).
  int on_handshake_completed(ConnState& c);
  int on_stream_open(ConnState& c, std::int64_t id);
  void hand_out_peer_streams(ConnState& c);
  int hand_out_reset_before_opening(ConnState& c, std::int64_t id, std::uint64_t code);
  int on_recv_stream_data(ConnState& c, std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                          std::size_t len);
  int on_acked_stream_data(ConnState& c, std::int64_t id, std::uint64_t offset, std::uint64_t len);
  int on_stream_close(ConnState& c, std::uint32_t flags, std::int64_t id, std::uint64_t code);
  int on_stream_reset(ConnState& c, std::int64_t id, std::uint64_t code);
  int on_extend_max_local_streams_bidi(ConnState& c);
  int on_new_connection_id(ConnState& c, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len);
  int on_remove_connection_id(ConnState& c, const ngtcp2_cid* cid);
  int on_verify_server_cert(ConnState& c, gnutls_session_t session);

  // The C side of the callbacks (quic_core_callbacks.cpp).
  static const ngtcp2_callbacks& client_callbacks();
  static const ngtcp2_callbacks& server_callbacks();
  static int verify_server_cert_callback(gnutls_session_t session);
  // Frees the connection's ngtcp2 object; called from ~ConnState.
  static void free_native(ConnState& c);

 private:
  template <class T>
  void park(PendingOp<T>& slot, PendingOp<T> op, std::function<void()> on_cancel);
  template <class T>
  void complete(PendingOp<T>& slot, T value);

  // Socket.
  boost::asio::awaitable<void> receive_loop();
  void on_datagram(const std::uint8_t* data, std::size_t len, const boost::asio::ip::udp::endpoint& from);
  void accept_initial(const std::uint8_t* data, std::size_t len, const boost::asio::ip::udp::endpoint& from);
  // false when the socket is full; the batch is kept and sent once it drains
  bool send_batch(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data,
                  std::size_t segment);
  void wait_for_socket();
  boost::asio::ip::udp::endpoint to_wire(const boost::asio::ip::udp::endpoint& ep) const;

  // Connections.
  Result<std::shared_ptr<ConnState>> new_connection(bool server, const boost::asio::ip::udp::endpoint& wire_remote,
                                                    const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                                    const ngtcp2_cid* original_dcid, std::uint32_t version,
                                                    std::string_view server_name);
  void read_packet(ConnState& c, const std::uint8_t* data, std::size_t len,
                   const boost::asio::ip::udp::endpoint& from);
  void on_timer(const std::shared_ptr<ConnState>& c);
  void schedule_write(ConnState& c);
  // `interactive_only`: writes just the packets that carry interactive data (closing the
  // last one with control frames only) and leaves the rest to the writes already due.
  void write_packets(ConnState& c, bool interactive_only = false);
  void arm_timer(ConnState& c);
  void update_stats(ConnState& c);
  void publish_ack_wait(ConnState& c, std::uint64_t since);
  // Ends the connection: fails everything pending, reports `ending`, and forgets it after
  // the closing or draining period. `send_close` writes our CONNECTION_CLOSE first.
  void end_connection(ConnState& c, ConnectionClose ending, const ngtcp2_connection_close_error* send_close);
  void close_after_error(ConnState& c, int liberr);
  void forget(ConnState& c);
  void fail_dial(ConnState& c);
  void deliver_incoming(ConnState& c, Result<std::shared_ptr<ConnState>> r);

  // Streams.
  StreamState& stream(ConnState& c, std::int64_t id);
  // The stream whose data goes into the next packet, or null; `skip` holds streams the
  // stack refused in this pass.
  StreamState* next_to_send(ConnState& c, std::span<const std::int64_t> skip);
  void fill_write(ConnState& c, StreamState& s);
  void fill_read(ConnState& c, StreamState& s);
  // Goes on with a large copy of fill_write or fill_read in the strand's next turn.
  void continue_copy(ConnState& c, StreamState& s);
  void consumed(ConnState& c, StreamState& s, std::size_t n);
  void fail_stream(StreamState& s, const Error& e);
  void fail_send(StreamState& s, const Error& e);
  void maybe_drop_stream(ConnState& c, const std::shared_ptr<StreamState>& s);
  // False, with the connection's violation noted, when the peer already has as many
  // streams waiting to be accepted as it may.
  bool room_for_unaccepted(ConnState& c);
  // Takes a stream that ended before anyone accepted it out of the waiting ones; false
  // when it was not waiting.
  bool drop_unaccepted(ConnState& c, std::int64_t id);

  ngtcp2_tstamp now() const;

  Strand strand_;
  std::unique_ptr<UdpSocket> socket_;
  Config config_;
  boost::asio::ip::udp::endpoint local_;  // as bound; the local half of every path

  std::unordered_map<std::string, std::shared_ptr<ConnState>> by_cid_;
  std::map<ConnState*, std::shared_ptr<ConnState>> conns_;
  // The owning handle of `c`, or null once it has left conns_ (looking it up never adds
  // an entry).
  std::shared_ptr<ConnState> handle_of(ConnState& c) const;
  std::unordered_map<std::uint64_t, std::function<void()>> cancellers_;

  std::vector<boost::asio::ip::udp::endpoint> admitted_;
  bool admit_any_ = false;
  std::deque<Result<std::shared_ptr<ConnState>>> accepted_;
  PendingOp<Result<std::shared_ptr<ConnState>>> accept_op_;

  std::vector<std::uint8_t> tx_buf_;
  std::vector<SendScheduler::Ready> ready_scratch_;  // next_to_send's, kept to spare allocations
  std::vector<std::uint8_t> rx_buf_;
  // Batches the kernel had no room for, sent in order once the socket drains.
  struct Blocked {
    boost::asio::ip::udp::endpoint to;
    std::vector<std::uint8_t> data;
    std::size_t segment = 0;
  };
  std::deque<Blocked> blocked_;
  std::vector<std::weak_ptr<ConnState>> waiting_writers_;
  bool shut_down_ = false;
};

// The handle-side owners. Their destructors post the release onto the strand.
class EndpointGuard {
 public:
  explicit EndpointGuard(std::shared_ptr<QuicCore> core) : core_(std::move(core)) {}
  ~EndpointGuard();
  const std::shared_ptr<QuicCore>& core() const { return core_; }

 private:
  std::shared_ptr<QuicCore> core_;
};

class ConnGuard {
 public:
  ConnGuard(std::shared_ptr<EndpointGuard> endpoint, std::shared_ptr<ConnState> state);
  ~ConnGuard();
  const std::shared_ptr<QuicCore>& core() const { return endpoint_->core(); }
  const std::shared_ptr<ConnState>& state() const { return state_; }
  const ConnShared& shared() const { return *shared_; }
  const std::shared_ptr<EndpointGuard>& endpoint() const { return endpoint_; }

 private:
  std::shared_ptr<EndpointGuard> endpoint_;
  std::shared_ptr<ConnState> state_;  // touched on the strand only
  std::shared_ptr<ConnShared> shared_;
};

// True while the connection can still carry traffic (handshaking or established).
bool active(const ConnState& c);
// What operations on a connection that has ended fail with.
Error closed_error(const ConnState& c);

template <class T>
inline void QuicCore::park(PendingOp<T>& slot, PendingOp<T> op, std::function<void()> on_cancel) {
  cancellers_[op.id()] = std::move(on_cancel);
  slot = std::move(op);
}

template <class T>
inline void QuicCore::complete(PendingOp<T>& slot, T value) {
  if (!slot) return;
  cancellers_.erase(slot.id());
  slot.complete(std::move(value));
}

// Removes the IPv4-mapped prefix, so IPv4 peers of a dual-stack socket compare and print as IPv4.
boost::asio::ip::udp::endpoint normalize(const boost::asio::ip::udp::endpoint& ep);

}  // namespace kestrova::transport::detail
