// The stream side of QuicCore: opening and accepting streams, the send and receive
// buffers, flow-control credit, and the stream callbacks.

#include "quic_core.hpp"

#include "kestrova/transport/quic/quic_error.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrova::transport::detail {
namespace {

namespace asio = boost::asio;

// Bytes a stream holds for sending (written but not yet acknowledged) before writers wait.
constexpr std::size_t kSendBufferCap = 8 * 1024 * 1024;
// How long a missing number of the peer's holds up the streams it opened after it: a
// lost first packet is sent again within a probe timeout or two.
constexpr std::chrono::milliseconds kSkippedStreamGraceFloor{1000};
constexpr std::uint64_t kSkippedStreamGracePtos = 4;
// Most bytes a write or read copies in one turn on the strand. A 16 MiB frame copied in
// one go would hold up every other stream of the endpoint (input behind an upload chunk)
// for a millisecond or more.
constexpr std::size_t kCopySlice = 256 * 1024;

}  // namespace

StreamState& QuicCore::stream(ConnState& c, std::int64_t id) {
  auto& s = c.streams[id];
  if (!s) {
    s = std::make_shared<StreamState>();
    s->id = id;
  }
  return *s;
}

void QuicCore::open_bi(const std::shared_ptr<ConnState>& c, SendPriority priority,
                       PendingOp<Result<std::shared_ptr<StreamState>>> op) {
  if (!active(*c)) return op.complete(closed_error(*c));
  if (c->open_bi_op) return op.complete(Error("another open_bi is already waiting for stream credit"));
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(c->conn, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    c->open_bi_priority = priority;
    std::weak_ptr<ConnState> weak = c;
    park(c->open_bi_op, std::move(op), [this, weak] {
      if (auto c = weak.lock()) complete(c->open_bi_op, Result<std::shared_ptr<StreamState>>(Error(QuicError::Cancelled)));
    });
    return;
  }
  if (rv != 0) return op.complete(Error(fmt::format("ngtcp2_conn_open_bidi_stream: {}", ngtcp2_strerror(rv))));
  stream(*c, id).priority = priority;
  op.complete(c->streams[id]);
}

int QuicCore::on_extend_max_local_streams_bidi(ConnState& c) {
  if (!c.open_bi_op) return 0;
  std::int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr) != 0) return 0;
  stream(c, id).priority = c.open_bi_priority;
  complete(c.open_bi_op, Result<std::shared_ptr<StreamState>>(c.streams[id]));
  return 0;
}

void QuicCore::accept_bi(const std::shared_ptr<ConnState>& c, PendingOp<Result<std::shared_ptr<StreamState>>> op) {
  if (!c->incoming.empty()) {
    auto s = std::move(c->incoming.front());
    c->incoming.pop_front();
    return op.complete(std::move(s));
  }
  if (!active(*c)) return op.complete(closed_error(*c));
  if (c->accept_bi_op) return op.complete(Error("another accept_bi is already waiting"));
  std::weak_ptr<ConnState> weak = c;
  park(c->accept_bi_op, std::move(op), [this, weak] {
    if (auto c = weak.lock()) complete(c->accept_bi_op, Result<std::shared_ptr<StreamState>>(Error(QuicError::Cancelled)));
  });
}

int QuicCore::on_stream_open(ConnState& c, std::int64_t id) {
  const bool bidi = (id & 0x2) == 0;
  if (!bidi || ngtcp2_conn_is_local_stream(c.conn, id)) return 0;
  if (!room_for_unaccepted(c)) return NGTCP2_ERR_CALLBACK_FAILURE;
  stream(c, id);
  // Streams of one peer may be written in any order (by priority, or after a loss), so
  // the first bytes of a later one can arrive first.
  c.opened_ahead.emplace(id, c.streams[id]);
  hand_out_peer_streams(c);
  return 0;
}

void QuicCore::hand_out_peer_streams(ConnState& c) {
  if (c.next_peer_bidi < 0) c.next_peer_bidi = c.is_server ? 0 : 1;
  while (!c.opened_ahead.empty() && c.opened_ahead.begin()->first <= c.next_peer_bidi) {
    auto s = std::move(c.opened_ahead.begin()->second);
    c.opened_ahead.erase(c.opened_ahead.begin());
    if (s->id == c.next_peer_bidi) c.next_peer_bidi += 4;
    if (c.accept_bi_op) {
      complete(c.accept_bi_op, Result<std::shared_ptr<StreamState>>(std::move(s)));
    } else {
      c.incoming.push_back(std::move(s));
    }
  }
  if (c.opened_ahead.empty() || !active(c)) {
    if (c.gap_at >= 0) c.gap_timer.cancel();
    c.gap_at = -1;
    return;
  }
  if (c.gap_at == c.next_peer_bidi) return;
  c.gap_at = c.next_peer_bidi;
  c.gap_timer.expires_after(std::max<std::chrono::nanoseconds>(
      kSkippedStreamGraceFloor, std::chrono::nanoseconds(kSkippedStreamGracePtos * ngtcp2_conn_get_pto(c.conn))));
  c.gap_timer.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this(), weak = std::weak_ptr<ConnState>(handle_of(c)),
                at = c.gap_at](boost::system::error_code ec) {
        auto c = weak.lock();
        if (ec || !c || c->gap_at != at || !active(*c)) return;
        // Given up on: should it open after all, it is handed out when it does.
        c->gap_at = -1;
        if (!c->opened_ahead.empty()) c->next_peer_bidi = c->opened_ahead.begin()->first;
        self->hand_out_peer_streams(*c);
      }));
}

void QuicCore::fail_stream(StreamState& s, const Error& e) {
  if (!s.send_failed) s.send_failed = e;
  if (!s.recv_failed && !(s.fin_received && !s.recv.empty())) s.recv_failed = e;
  complete(s.write_op, Result<void>(e));
  s.write_rest = {};
  if (!s.fin_sent) complete(s.finish_op, Result<void>(e));
  if (s.read_op && !s.fin_received) {
    complete(s.read_op, Result<void>(e));
    s.read_out = {};
  }
}

void QuicCore::fill_write(ConnState& c, StreamState& s) {
  if (!s.write_op) return;
  const std::size_t room = kSendBufferCap - std::min(kSendBufferCap, s.send.size());
  const std::size_t n = std::min({room, s.write_rest.size(), kCopySlice});
  s.send.append(s.write_rest.first(n));
  s.unacked.store(s.send.size(), std::memory_order_relaxed);
  s.write_rest = s.write_rest.subspan(n);
  if (s.write_rest.empty()) return complete(s.write_op, Result<void>());
  if (n == kCopySlice && room > n) continue_copy(c, s);
}

void QuicCore::continue_copy(ConnState& c, StreamState& s) {
  if (s.copy_posted) return;
  auto conn = handle_of(c);
  auto it = c.streams.find(s.id);
  if (!conn || it == c.streams.end()) return;
  s.copy_posted = true;
  asio::post(strand_, [self = shared_from_this(), weak_conn = std::weak_ptr<ConnState>(conn),
                       weak_stream = std::weak_ptr<StreamState>(it->second)] {
    auto c = weak_conn.lock();
    auto s = weak_stream.lock();
    if (!c || !s) return;
    s->copy_posted = false;
    self->fill_write(*c, *s);
    self->fill_read(*c, *s);
    self->schedule_write(*c);
  });
}

void QuicCore::write(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
                     std::span<const std::uint8_t> data, PendingOp<Result<void>> op) {
  if (s->send_failed) return op.complete(*s->send_failed);
  if (s->fin_queued) return op.complete(Error("write after finish"));
  if (!active(*c)) return op.complete(Error(StreamError::ConnectionClosed).context(c->ending ? c->ending->display() : ""));
  std::weak_ptr<StreamState> weak = s;
  s->write_rest = data;
  park(s->write_op, std::move(op), [this, weak] {
    if (auto s = weak.lock()) {
      s->write_rest = {};
      complete(s->write_op, Result<void>(Error(StreamError::Cancelled)));
    }
  });
  fill_write(*c, *s);
  if (s->priority == SendPriority::Interactive) {
    // Out now rather than after a trip through a queue that bulk work keeps busy; only
    // the interactive packets, so that the writer's next frame does not wait behind a
    // burst of bulk data either. Other streams go on with the writes already due: this
    // only adds packets to flight, which never makes them due sooner.
    write_packets(*c, true);
    arm_timer(*c);
    return;
  }
  schedule_write(*c);
}

void QuicCore::finish(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
                      PendingOp<Result<void>> op) {
  if (s->send_failed) return op.complete(*s->send_failed);
  if (s->fin_sent && s->send.size() == 0) return op.complete(Result<void>());
  if (!active(*c)) return op.complete(Error(StreamError::ConnectionClosed));
  s->fin_queued = true;
  std::weak_ptr<StreamState> weak = s;
  park(s->finish_op, std::move(op), [this, weak] {
    if (auto s = weak.lock()) complete(s->finish_op, Result<void>(Error(StreamError::Cancelled)));
  });
  schedule_write(*c);
}

void QuicCore::reset(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s, std::uint64_t code) {
  if (s->send_failed || s->closed) return;
  if (active(*c)) ngtcp2_conn_shutdown_stream_write(c->conn, s->id, code);
  fail_send(*s, Error(StreamError::Cancelled).context(fmt::format("stream reset locally (code {})", code)));
  schedule_write(*c);
}

void QuicCore::set_priority(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
                            SendPriority p) {
  s->priority = p;
  schedule_write(*c);
}

void QuicCore::release_send(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s) {
  s->send_released = true;
  if (!s->send_failed && !s->fin_queued && active(*c)) {
    s->fin_queued = true;
    schedule_write(*c);
  }
  maybe_drop_stream(*c, s);
}

void QuicCore::consumed(ConnState& c, StreamState& s, std::size_t n) {
  if (n == 0 || !active(c)) return;
  ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
  ngtcp2_conn_extend_max_offset(c.conn, n);
}

void QuicCore::fill_read(ConnState& c, StreamState& s) {
  if (!s.read_op) return;
  const auto want = s.read_out.subspan(s.read_done);
  const std::size_t n = s.recv.take(want.first(std::min(want.size(), kCopySlice)));
  s.read_done += n;
  consumed(c, s, n);
  if (s.read_done != s.read_out.size() && !s.recv.empty()) {
    // Stopped at the slice, not for want of data.
    continue_copy(c, s);
    return;
  }
  if (s.read_done == s.read_out.size()) {
    s.read_out = {};
    complete(s.read_op, Result<void>());
  } else if (s.fin_received && s.recv.empty()) {
    const auto e = finished_early(s.read_done, s.read_out.size());
    s.read_out = {};
    complete(s.read_op, Result<void>(e));
  } else if (s.recv_failed) {
    s.read_out = {};
    complete(s.read_op, Result<void>(*s.recv_failed));
  }
}

void QuicCore::read(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s,
                    std::span<std::uint8_t> out, PendingOp<Result<void>> op) {
  if (s->recv_failed && !(s->fin_received && !s->recv.empty())) return op.complete(*s->recv_failed);
  std::weak_ptr<StreamState> weak = s;
  s->read_out = out;
  s->read_done = 0;
  park(s->read_op, std::move(op), [this, weak] {
    if (auto s = weak.lock()) {
      s->read_out = {};
      complete(s->read_op, Result<void>(Error(StreamError::Cancelled)));
    }
  });
  fill_read(*c, *s);
  if (s->read_op && s->recv.empty() && !active(*c) && !s->fin_received) {
    s->read_out = {};
    complete(s->read_op, Result<void>(Error(StreamError::ConnectionClosed).context(c->ending ? c->ending->display() : "")));
  }
  schedule_write(*c);  // window updates
}

void QuicCore::stop(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s, std::uint64_t code) {
  if (s->recv_failed || s->closed) return;
  if (active(*c)) {
    ngtcp2_conn_shutdown_stream_read(c->conn, s->id, code);
    // Bytes we drop still count against the connection window; hand that credit back.
    ngtcp2_conn_extend_max_offset(c->conn, s->recv.size());
  }
  s->recv.clear();
  const Error e = Error(StreamError::Cancelled).context(fmt::format("stream stopped locally (code {})", code));
  s->recv_failed = e;
  s->read_out = {};
  complete(s->read_op, Result<void>(e));
  schedule_write(*c);
}

void QuicCore::release_recv(const std::shared_ptr<ConnState>& c, const std::shared_ptr<StreamState>& s) {
  s->recv_released = true;
  if (!s->fin_received && !s->recv_failed) stop(c, s, 0);
  maybe_drop_stream(*c, s);
}

void QuicCore::maybe_drop_stream(ConnState& c, const std::shared_ptr<StreamState>& s) {
  if (!(s->send_released && s->recv_released)) return;
  if (s->closed || !active(c)) c.streams.erase(s->id);
}

int QuicCore::on_recv_stream_data(ConnState& c, std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                  std::size_t len) {
  auto it = c.streams.find(id);
  if (it == c.streams.end() || it->second->recv_failed || it->second->recv_released) {
    // Nobody reads this stream any more: drop the bytes but keep the window open.
    ngtcp2_conn_extend_max_stream_offset(c.conn, id, len);
    ngtcp2_conn_extend_max_offset(c.conn, len);
    return 0;
  }
  StreamState& s = *it->second;
  if (s.read_op && s.recv.empty()) {
    // Straight into the reader's buffer.
    const std::size_t n = std::min(len, s.read_out.size() - s.read_done);
    if (n != 0) std::memcpy(s.read_out.data() + s.read_done, data, n);
    s.read_done += n;
    consumed(c, s, n);
    data += n;
    len -= n;
  }
  s.recv.append({data, len});
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.fin_received = true;
  fill_read(c, s);
  return 0;
}

int QuicCore::on_acked_stream_data(ConnState& c, std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto it = c.streams.find(id);
  if (it == c.streams.end()) return 0;
  StreamState& s = *it->second;
  s.send.release_until(offset + len);
  s.unacked.store(s.send.size(), std::memory_order_relaxed);
  if (s.fin_sent && s.send.size() == 0) complete(s.finish_op, Result<void>());
  fill_write(c, s);
  return 0;
}

int QuicCore::on_stream_reset(ConnState& c, std::int64_t id, std::uint64_t code) {
  auto it = c.streams.find(id);
  if (it == c.streams.end()) return hand_out_reset_before_opening(c, id, code);
  StreamState& s = *it->second;
  if (s.recv_failed) return 0;
  ngtcp2_conn_extend_max_offset(c.conn, s.recv.size());
  s.recv.clear();
  s.recv_failed = Error(StreamError::Reset).context(fmt::format("peer reset the stream (code {})", code));
  if (s.read_op) {
    s.read_out = {};
    complete(s.read_op, Result<void>(*s.recv_failed));
  }
  return 0;
}

int QuicCore::hand_out_reset_before_opening(ConnState& c, std::int64_t id, std::uint64_t code) {
  // ngtcp2 reports a stream reset before its first byte with this call alone: no open,
  // and no stream of its own to write to. It still opened, so it is handed out in its
  // place, reading as reset and refusing writes; the ones after it need not wait for it.
  // ngtcp2 has already given the peer its number back, so only the cap on waiting
  // streams bounds how many of these a peer can leave with us.
  const bool bidi = (id & 0x2) == 0;
  if (!bidi || ngtcp2_conn_is_local_stream(c.conn, id)) return 0;
  if (c.next_peer_bidi >= 0 && id < c.next_peer_bidi) return 0;  // given up on already
  if (!room_for_unaccepted(c)) return NGTCP2_ERR_CALLBACK_FAILURE;
  StreamState& s = stream(c, id);
  const Error e = Error(StreamError::Reset).context(fmt::format("peer reset the stream (code {})", code));
  s.recv_failed = e;
  s.send_failed = e;
  s.closed = true;
  c.opened_ahead.emplace(id, c.streams[id]);
  hand_out_peer_streams(c);
  return 0;
}

bool QuicCore::room_for_unaccepted(ConnState& c) {
  if (c.incoming.size() + c.opened_ahead.size() < c.unaccepted_cap) return true;
  c.peer_violation = ConnectionClose{
      ConnectionClose::Origin::Local, false, NGTCP2_STREAM_LIMIT_ERROR,
      fmt::format("peer left more than {} streams waiting to be accepted", c.unaccepted_cap)};
  return false;
}

bool QuicCore::drop_unaccepted(ConnState& c, std::int64_t id) {
  if (c.opened_ahead.erase(id) != 0) return true;
  auto it = std::find_if(c.incoming.begin(), c.incoming.end(), [id](const auto& s) { return s->id == id; });
  if (it == c.incoming.end()) return false;
  c.incoming.erase(it);
  return true;
}

void QuicCore::fail_send(StreamState& s, const Error& e) {
  if (s.send_failed) return;
  s.send_failed = e;
  complete(s.write_op, Result<void>(e));
  s.write_rest = {};
  if (!s.fin_sent) complete(s.finish_op, Result<void>(e));
}

int QuicCore::on_stream_close(ConnState& c, std::uint32_t flags, std::int64_t id, std::uint64_t code) {
  auto it = c.streams.find(id);
  if (!ngtcp2_conn_is_local_stream(c.conn, id)) ngtcp2_conn_extend_max_streams_bidi(c.conn, 1);
  if (it == c.streams.end()) return 0;
  auto s = it->second;
  s->closed = true;
  c.closed_streams_lost += ngtcp2_conn_get_stream_loss_count(c.conn, id);
  // Its number goes back to the peer above: nobody will accept it now, so it must not
  // stay behind for the connection's life.
  if (!ngtcp2_conn_is_local_stream(c.conn, id) && drop_unaccepted(c, id)) {
    c.streams.erase(it);
    return 0;
  }
  const bool with_code = flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET;
  const Error e = Error(StreamError::Reset).context(with_code ? fmt::format("stream closed (code {})", code)
                                                             : std::string("stream closed"));
  if (!s->fin_sent) fail_send(*s, e);
  if (!s->fin_received && !s->recv_failed) s->recv_failed = e;
  fill_read(c, *s);
  if (s->send_released && s->recv_released) c.streams.erase(it);
  return 0;
}

}  // namespace kestrova::transport::detail
