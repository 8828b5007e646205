/*
 * Plays the host side of a session: it registers with a relay over QUIC, waits for a viewer,
 * derives the stream keys, then exchanges encrypted video, audio, input and file messages, and can
 * move video onto a direct connection. TestHost forwards to a shared Impl, which background
 * readers keep alive. The order is connect, wait_paired, then sending; switch_direct normally
 * follows connect_direct. The readers append to inputs_ and file_ops_ and call notify, which wakes
 * wait_until. This shared state has no lock, so callers belong on the executor given to connect,
 * run by one thread.
 */
#include "kestrova/test_host/test_host.hpp"

#include "kestrova/e2e_crypto/constants.hpp"
#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"
#include "kestrova/e2e_crypto/stream_keys.hpp"
#include "kestrova/proto/json.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/quic/quic_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <charconv>

namespace kestrova::test_host {

namespace asio = boost::asio;
using e2e_crypto::AeadKey;
using e2e_crypto::ByteBuffer;

namespace {

constexpr std::size_t kRelayMessageMax = 65536;
constexpr std::size_t kInputMax = 16 * 1024 * 1024;
constexpr std::size_t kFileOpMax = 22373716;
constexpr std::size_t kHeaderLen = 16;
constexpr std::size_t kDecodeHereMax = 16 * 1024;

// Writes 16 bytes, little-endian: pts in 0 to 7, flags in 8 to 11, zeros in the rest. A pts of
// 0x0102 starts with 0x02, 0x01.
void put_header(std::uint8_t* out, std::uint64_t pts, std::uint32_t flags) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(pts >> (8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  for (int i = 12; i < 16; ++i) out[i] = 0;
}

asio::awaitable<Result<void>> send_plain_json(transport::SendStream& s, const proto::ClientHello& m) {
  const auto text = proto::to_json(m);
  // `text` lives in this coroutine's frame, so the span stays valid while the send is suspended.
  // Returning the inner awaitable without co_await would leave it dangling.
  co_return co_await transport::send_framed(
      s, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// "1.2.3.4:5" or "[::1]:5", as the relay writes addresses.
std::optional<SocketAddr> parse_addr(std::string_view text) {
  // The last colon splits off the port, since an IPv6 address has colons of its own: "[::1]:5"
  // gives "[::1]" and "5". The brackets then go, as make_address does not take them.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  unsigned port = 0;
  const auto digits = text.substr(colon + 1);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The `end` test turns down trailing text such as "5x", and the range is checked before the cast
  // to 16 bits could wrap it.
  if (ec || err != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return SocketAddr(address, static_cast<unsigned short>(port));
}

// `op`'s connection, or none once `limit` has passed.
asio::awaitable<std::optional<transport::QuicConnection>> connection_within(
    asio::awaitable<Result<transport::QuicConnection>> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The first to complete cancels the other. An `op` that completes with an error value counts
  // too, so a failed dial gives nullopt at once instead of waiting out the limit.
  auto first = co_await (std::move(op) || std::move(expiry));
  if (first.index() != 0 || !std::get<0>(first)) co_return std::nullopt;
  co_return std::move(*std::get<0>(first));
}

asio::awaitable<Result<proto::RelayHello>> recv_relay(transport::RecvStream& r) {
  KR_CO_TRY(auto payload, co_await transport::recv_framed(r, kRelayMessageMax));
  co_return proto::from_json<proto::RelayHello>(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace

// A pattern the receiving side can recompute from index and size: frame 2 starts 62, 63, 64. It
// repeats after 256 frames.
ByteBuffer video_payload(std::size_t index, std::size_t size) {
  ByteBuffer out(size);
  for (std::size_t j = 0; j < size; ++j) out[j] = static_cast<std::uint8_t>((index * 31 + j) & 0xFF);
  return out;
}

// Depends on the absolute offset alone, so a file has the same bytes however it is cut into
// chunks. The division by 251 breaks the 256 byte period: byte 0 is 0, byte 256 is 1.
proto::Bytes download_bytes(std::uint64_t offset, std::size_t size) {
  proto::Bytes out(size);
  for (std::size_t j = 0; j < size; ++j) out[j] = static_cast<std::uint8_t>(((offset + j) * 7 + (offset + j) / 251) & 0xFF);
  return out;
}

// Held by shared_ptr because the background coroutines may still be running when TestHost is
// destroyed.
class TestHost::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(asio::any_io_executor ex) : ex_(ex), changed_(ex) {}

  asio::any_io_executor ex_;
  std::optional<transport::QuicEndpoint> endpoint_;
  std::optional<transport::QuicConnection> conn_;
  transport::BiStream primary_;
  std::optional<e2e_crypto::EphemeralKeypair> keypair_;
  // Set by wait_paired before the readers start. The encrypted sends and receives need it, and
  // connect_direct takes it as the sign of being paired.
  std::optional<e2e_crypto::StreamKeys> keys_;
  proto::SessionCode code_;
  transport::BiStream file_op_;
  transport::BiStream audio_;

  std::vector<ReceivedInput> inputs_;
  bool primary_finished_ = false;
  bool input_failed_ = false;
  std::optional<proto::FileStreamClient> file_op_hello_;
  std::vector<ReceivedFileOp> file_ops_;
  bool file_op_paused_ = false;
  // When false, upload chunks are recorded without their bytes, which keeps long uploads from
  // piling up in memory; the recorded size stays that of the full message.
  bool keep_upload_bytes_ = true;
  std::optional<ByteBuffer> audio_wake_;
  // Serves as a condition variable: wait_until sleeps on it and notify cancels the sleep.
  asio::steady_timer changed_;

  DirectMode mode_ = DirectMode::Refuse;
  std::optional<SocketAddr> viewer_addr_;  // as the relay saw it
  std::optional<transport::QuicConnection> kept_;      // the viewer's dial
  std::optional<transport::QuicConnection> dialled_;   // our own dial, which loses
  // Filled by watch_close once the connection has ended. kept_close_ also steers video_send back
  // to the relay.
  std::optional<transport::ConnectionClose> kept_close_;
  std::optional<transport::ConnectionClose> dialled_close_;
  transport::BiStream direct_primary_;
  transport::BiStream direct_audio_;
  bool video_direct_ = false;

  // `credit` is what the viewer has granted and not yet been sent, and `sent` is also the offset
  // of the next chunk. `stalled` means pressure 255 was reported and not yet taken back.
  struct Download {
    DownloadPlan plan;
    std::uint64_t sent = 0;
    std::uint64_t credit = 0;
    bool stalled = false;
  };
  std::vector<Download> downloads_;
  // Declared last and so destroyed first: the pool's destructor joins its thread before the other
  // members go.
  asio::thread_pool decoder_{1};

  void notify() { changed_.cancel(); }

  asio::awaitable<Result<void>> register_with(const HostOptions& o) {
    // Port 0 lets the system pick a free port; the loopback address keeps the host to peers on the
    // same machine.
    KR_CO_TRY(auto ep, transport::peer_endpoint_pinned(ex_, {asio::ip::make_address("127.0.0.1"), 0},
                                                       o.relay_fingerprint));
    endpoint_.emplace(std::move(ep));
    mode_ = o.direct;
    // The viewer may dial before we have read its address from the relay.
    if (mode_ != DirectMode::Refuse && mode_ != DirectMode::MarkerOnly) endpoint_->admit_any_peer();
    std::string server_name = "localhost";
    KR_CO_TRY(auto conn, co_await endpoint_->connect(o.relay, std::move(server_name)));
    conn_.emplace(std::move(conn));
    // Video and the switch marker ahead of audio, audio ahead of file data: the host's
    // side of the viewer's ranking.
    KR_CO_TRY(primary_, co_await conn_->open_bi(transport::SendPriority::Interactive));
    // Made before the hello, which carries the public key. The private half waits in keypair_ for
    // wait_paired.
    KR_CO_TRY(auto kp, e2e_crypto::EphemeralKeypair::generate());
    keypair_.emplace(std::move(kp));

    proto::ClientHello hello;
    if (o.ticket) {
      hello = proto::ClientHello::RegisterHostWithTicket{e2e_crypto::PROTOCOL_VERSION, *o.ticket,
                                                         keypair_->public_key(), {}};
    } else {
      proto::ClientHello::RegisterHost r;
      r.protocol_version = e2e_crypto::PROTOCOL_VERSION;
      r.desired_code = o.code;
      r.e2e_pubkey = keypair_->public_key();
      r.display_name = "test host";
      hello = r;
    }
    KR_CO_CHECK(co_await send_plain_json(*primary_.send, hello));
    KR_CO_TRY(auto answer, co_await recv_relay(*primary_.recv));
    auto* registered = std::get_if<proto::RelayHello::HostRegistered>(
        &static_cast<const proto::RelayHello::variant&>(answer));
    if (!registered) co_return Error(fmt::format("relay refused the host: {}", proto::diagnostic(answer)));
    // Taken from the answer because a host that registers with a ticket names no code itself.
    code_ = registered->code;
    co_return Result<void>();
  }

  // Reads relay messages until one names the viewer, then turns the two public keys into the
  // stream keys and starts the readers. Meant to be called once after registering: it uses up
  // keypair_ and leaves primary_.recv to read_inputs.
  asio::awaitable<Result<void>> wait_paired() {
    for (;;) {
      KR_CO_TRY(auto msg, co_await recv_relay(*primary_.recv));
      const auto& v = static_cast<const proto::RelayHello::variant&>(msg);
      auto* pc = std::get_if<proto::RelayHello::PeerCandidate>(&v);
      // Other relay messages are skipped while waiting.
      if (!pc) continue;
      // An address that does not parse does not stop the pairing; it makes a later connect_direct
      // fail.
      viewer_addr_ = parse_addr(pc->addr);
      // The viewer's key comes first in the transcript on both sides.
      auto transcript = e2e_crypto::build_handshake_transcript(
          e2e_crypto::PROTOCOL_VERSION, pc->peer_e2e_pubkey, keypair_->public_key());
      // finish consumes the key pair, so it is moved out and the member emptied rather than left
      // in a moved-from state.
      auto kp = std::move(*keypair_);
      keypair_.reset();
      KR_CO_TRY(auto base, std::move(kp).finish(pc->peer_e2e_pubkey, std::move(transcript)));
      KR_CO_TRY(auto keys, e2e_crypto::derive_stream_keys(std::move(base)));
      keys_.emplace(std::move(keys));
      // Both readers use keys_ from their first steps, so they start after it is set.
      spawn(read_inputs());
      spawn(accept_streams());
      co_return Result<void>();
    }
  }

  // Member coroutines start later; the wrapper keeps this object alive until they end.
  void spawn(asio::awaitable<void> a) {
    // shared_from_this needs an Impl already owned by a shared_ptr, as TestHost::connect makes it.
    asio::co_spawn(ex_, keep_alive(shared_from_this(), std::move(a)), asio::detached);
  }
  // The unnamed pointer is held in the coroutine's frame, and that is what keeps the Impl alive.
  static asio::awaitable<void> keep_alive(std::shared_ptr<Impl>, asio::awaitable<void> a) { co_await std::move(a); }

  // Input comes on the relay until the viewer's switch marker, then on the direct stream
  // until that fails, then on the relay again; one key throughout, its frames opened in
  // exact counter order. A frame that does not open (one the viewer sealed never
  // arrived) ends the session, as a real host does.
  asio::awaitable<void> read_inputs() {
    auto self = shared_from_this();
    // A reference into keys_, which therefore must not be replaced while this loop runs.
    auto& key = keys_->primary_v2h;
    bool direct = false;
    for (;;) {
      // Chosen anew for each frame, since `direct` can change in either direction between two
      // reads.
      auto& recv = direct ? *direct_primary_.recv : *primary_.recv;
      auto record = co_await transport::recv_framed(recv, kInputMax + e2e_crypto::TAG_LEN);
      if (!record && direct) {
        // Nothing was opened, so the key's counter has not moved, and the relay stream carries on
        // with the next expected frame.
        direct = false;
        continue;
      }
      if (!record) {
        // FinishedEarly is taken as the viewer having ended its stream. After other read errors
        // the flag stays false and this reader simply stops.
        primary_finished_ = record.error().is(transport::StreamError::FinishedEarly);
        notify();
        co_return;
      }
      // Read before open, so that the record shows the number this frame was opened with.
      const auto counter = key.counter();
      auto plain = key.open(*record);
      if (!plain) {
        input_failed_ = true;
        conn_->close(0, "input frame did not open");
        if (kept_) kept_->close(0, "input frame did not open");
        notify();
        co_return;
      }
      auto ev = proto::from_json<proto::InputEvent>(
          std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
      // A frame that opens but is not a known event is dropped, and reading goes on.
      if (ev) {
        // Asked before `ev` is moved into the record below.
        const bool marker = std::holds_alternative<proto::InputEvent::SwapMarker>(*ev);
        // `direct` still names the path this event came by, so the marker itself is recorded under
        // the old path. Without a direct stream the marker is recorded and reading stays on the
        // relay.
        inputs_.push_back({counter, std::move(*ev), std::chrono::steady_clock::now(), direct});
        if (marker && direct_primary_.recv) direct = true;
      }
      notify();
    }
  }

  // Takes its own connection handle by value, while `out` refers to a member of the Impl that
  // `self` keeps alive.
  asio::awaitable<void> watch_close(transport::QuicConnection conn, std::optional<transport::ConnectionClose>& out) {
    auto self = shared_from_this();
    auto ended = co_await conn.closed();
    if (ended) out = std::move(*ended);
    notify();
  }

  // On the path video currently takes.
  asio::awaitable<Result<void>> send_marker() {
    std::array<std::uint8_t, kHeaderLen> plain{};
    // A header with no payload. It goes through send_plaintext and so takes its turn in the same
    // key sequence as the video frames.
    put_header(plain.data(), 0, 0x2);
    co_return co_await send_plaintext(plain);
  }

  asio::awaitable<Result<void>> connect_direct(std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    // Refuse and MarkerOnly succeed below without dialling, but pairing is asked for in those
    // modes too.
    if (!keys_) co_return Error("not paired");
    if (mode_ == DirectMode::Refuse || mode_ == DirectMode::MarkerOnly) co_return Result<void>();
    if (!viewer_addr_) co_return Error("the relay gave no usable viewer address");

    // Both directions at once, as a real host's probe does; the viewer keeps its own dial.
    std::string server_name = "peer";
    auto accepting = connection_within(endpoint_->accept(), limit);
    auto dialling = connection_within(endpoint_->connect(*viewer_addr_, std::move(server_name), transport::CertificateCheck::Unpinned), limit);
    // The two awaitables start here, not where they were made. Each reports a failure as nullopt,
    // so one side failing does not cancel the other, and the wait lasts about one limit, not two.
    auto [accepted, dialled] = co_await (std::move(accepting) && std::move(dialling));
    if (dialled) {
      dialled_ = std::move(*dialled);
      spawn(watch_close(*dialled_, dialled_close_));
    }
    // The viewer's dial decides. A failed dial of our own is no error, and a successful one is
    // held so that its close can be observed.
    if (!accepted) co_return Error("the viewer never dialled the host");
    kept_ = std::move(*accepted);
    spawn(watch_close(*kept_, kept_close_));
    co_return Result<void>();
  }

  // Announces the switch on the old path, opens the direct streams, then redirects video. No frame
  // may be sent while this is suspended, or it would follow the marker on the relay.
  asio::awaitable<Result<void>> switch_direct() {
    if (mode_ == DirectMode::MarkerOnly) co_return co_await send_marker();
    if (mode_ == DirectMode::Refuse || mode_ == DirectMode::ConnectOnly) co_return Result<void>();
    if (!kept_) co_return Error("no direct connection to switch to");
    // video_direct_ is still false, so this marker travels over the relay, as the last frame
    // there.
    KR_CO_CHECK(co_await send_marker());
    // The primary stream is opened before the audio stream, mirroring the higher priority it gets.
    KR_CO_TRY(direct_primary_, co_await kept_->open_bi(transport::SendPriority::Interactive));
    KR_CO_TRY(direct_audio_, co_await kept_->open_bi(transport::SendPriority::Normal));
    // Set after both streams are open: video_send dereferences direct_primary_.send once this is
    // true.
    video_direct_ = true;
    // The second announcement is the first frame on the direct stream.
    if (mode_ == DirectMode::MarkerTwice) KR_CO_CHECK(co_await send_marker());
    co_return Result<void>();
  }

  // Video goes direct from the switch until the direct path is given up or has ended.
  transport::SendStream& video_send() {
    // Checks kept_close_ as well, so video falls back to the relay once the close has been
    // noticed, with no call from outside.
    return video_direct_ && !kept_close_ ? *direct_primary_.send : *primary_.send;
  }

  // The viewer opens the file-op stream first, then the audio stream.
  asio::awaitable<void> accept_streams() {
    auto self = shared_from_this();
    // The streams are told apart by the order they arrive in, nothing else.
    auto fo = co_await conn_->accept_bi();
    if (!fo) co_return;
    file_op_ = std::move(*fo);
    file_op_.send->set_priority(transport::SendPriority::Bulk);
    // The hello goes to file_op_hello_ and not to file_ops_. One that does not decode leaves it
    // empty, and the session goes on.
    auto hello = co_await transport::EncryptedReceiver(keys_->fileop_v2h, *file_op_.recv).recv(kFileOpMax);
    if (hello) {
      auto msg = proto::from_json<proto::FileStreamClient>(
          std::string_view(reinterpret_cast<const char*>(hello->data()), hello->size()));
      if (msg) file_op_hello_ = std::move(*msg);
    }
    notify();
    auto au = co_await conn_->accept_bi();
    if (!au) co_return;
    audio_ = std::move(*au);
    // The first audio message may be no longer than one 16 byte header. Its arrival is what
    // audio_wake reports.
    auto wake = co_await transport::EncryptedReceiver(keys_->audio_v2h, *audio_.recv).recv(kHeaderLen);
    if (wake) audio_wake_ = std::move(*wake);
    notify();
    // Started last, so file messages after the hello stay unread until the audio stream has been
    // accepted and its first message tried.
    spawn(read_file_ops());
  }

  asio::awaitable<void> read_file_ops() {
    auto self = shared_from_this();
    asio::steady_timer idle(ex_);
    for (;;) {
      // While paused nothing is read, so QUIC flow control ends up holding back the viewer. A
      // receive already under way still delivers its one message. The flag is polled, so resuming
      // takes up to about 2 ms.
      while (file_op_paused_) {
        idle.expires_after(std::chrono::milliseconds(2));
        co_await idle.async_wait(asio::use_awaitable);
      }
      if (!file_op_.recv) co_return;
      const auto counter = keys_->fileop_v2h.counter();
      // The receiver is made anew for each message; the sequence continues because the counter
      // belongs to the key in keys_.
      auto plain = co_await transport::EncryptedReceiver(keys_->fileop_v2h, *file_op_.recv).recv(kFileOpMax);
      if (!plain) co_return;
      // Decoding a big upload chunk takes milliseconds; on a thread of its own it holds
      // up neither the connection nor the input reader.
      // Small ones are decoded here, so that a burst of them is read before the
      // connection goes.
      Result<std::pair<proto::FileStreamClient, std::size_t>> msg = Error("not decoded");
      if (plain->size() < kDecodeHereMax) {
        auto text = std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size());
        auto decoded = proto::from_json<proto::FileStreamClient>(text);
        if (decoded) {
          msg = std::pair(std::move(*decoded), plain->size());
        } else {
          msg = decoded.error();
        }
      } else {
        auto decoding = decode_file_op(std::move(*plain));
        // The reader waits for the decoded message, so file_ops_ keeps the order of arrival.
        msg = co_await asio::co_spawn(decoder_, std::move(decoding), asio::use_awaitable);
      }
      if (msg) {
        if (auto* up = std::get_if<proto::FileStreamClient::UploadChunk>(
                &static_cast<proto::FileStreamClient::variant&>(msg->first));
            up && !keep_upload_bytes_) {
          // Emptied after the size was taken, so the record still tells how large the message was.
          up->bytes = {};
        }
        const auto* credit = std::get_if<proto::FileStreamClient::DownloadCredit>(
            &static_cast<const proto::FileStreamClient::variant&>(msg->first));
        // Copied out because the message is moved into file_ops_ on the next line.
        const auto grant = credit ? std::optional(*credit) : std::nullopt;
        file_ops_.push_back({counter, std::move(msg->first), msg->second});
        // Runs in this reader, so no further file message is read until the granted chunks are
        // sent. A failed send ends the reader.
        if (grant && !co_await on_credit(*grant)) co_return;
      }
      notify();
    }
  }

  // Static and owning its bytes, so on the decoder thread it touches no member of the Impl.
  static asio::awaitable<Result<std::pair<proto::FileStreamClient, std::size_t>>> decode_file_op(ByteBuffer plain) {
    auto msg = proto::from_json<proto::FileStreamClient>(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!msg) co_return msg.error();
    co_return std::pair(std::move(*msg), plain.size());
  }

  // Sends what the new credit allows of a served download; false once the stream fails.
  asio::awaitable<bool> on_credit(proto::FileStreamClient::DownloadCredit grant) {
    auto it = std::find_if(downloads_.begin(), downloads_.end(),
                           [&](const Download& d) { return d.plan.transfer_id == grant.transfer_id; });
    // A transfer not registered through serve_download is no failure; its grant is just recorded
    // in file_ops_.
    if (it == downloads_.end()) co_return true;
    const auto id = grant.transfer_id;
    it->credit += grant.bytes;
    for (;;) {
      // Sending suspends; look the download up again afterwards.
      it = std::find_if(downloads_.begin(), downloads_.end(), [&](const Download& d) { return d.plan.transfer_id == id; });
      if (it == downloads_.end()) co_return true;
      auto& d = *it;
      const auto left = d.plan.size - d.sent;
      // An empty download has nothing left, passes this test without credit and goes out as one
      // empty chunk with eof set.
      if (left > 0 && d.credit == 0) {
        if (d.plan.report_pressure && !d.stalled) {
          d.stalled = true;
          const proto::FileStreamServer pressure = proto::FileStreamServer::Pressure{255};
          if (!co_await send_json(pressure)) co_return false;
        }
        co_return true;
      }
      if (d.stalled) {
        d.stalled = false;
        const proto::FileStreamServer pressure = proto::FileStreamServer::Pressure{0};
        if (!co_await send_json(pressure)) co_return false;
        // The send suspended, so `d` and `it` may be stale; the next round looks them up again.
        continue;
      }
      // plan.chunk must be above 0, or n would stay 0 and the loop would never advance.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({left, d.credit, d.plan.chunk}));
      const auto offset = d.sent;
      // The books are settled before the send, because `d` may no longer be valid after it. For
      // the same reason `eof` is worked out before the erase.
      d.sent += n;
      d.credit -= n;
      const bool eof = d.sent == d.plan.size;
      if (eof) downloads_.erase(it);
      const proto::FileStreamServer chunk = proto::FileStreamServer::DownloadChunk{id, offset, download_bytes(offset, n), eof};
      if (!co_await send_json(chunk)) co_return false;
      if (eof) co_return true;
    }
  }

  asio::awaitable<bool> send_json(const proto::FileStreamServer& m) {
    const auto text = proto::to_json(m);
    auto sent = co_await send_file_op_plaintext(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    co_return sent.has_value();
  }

  asio::awaitable<Result<void>> send_file_op_plaintext(std::span<const std::uint8_t> p) {
    if (!file_op_.send) co_return Error("the viewer has not opened the file-op stream yet");
    co_return co_await transport::EncryptedSender(keys_->fileop_h2v, *file_op_.send).send(p);
  }

  asio::awaitable<Result<void>> send_plaintext(std::span<const std::uint8_t> p) {
    // The path is chosen per message, but the key is the same on both, so one counter sequence
    // runs across a switch.
    co_return co_await transport::EncryptedSender(keys_->primary_h2v, video_send()).send(p);
  }

  asio::awaitable<Result<void>> send_frame(std::uint32_t flags, std::uint64_t pts,
                                           std::span<const std::uint8_t> payload) {
    // Header and payload form one plaintext, so they are encrypted and authenticated together.
    ByteBuffer plain(kHeaderLen + payload.size());
    put_header(plain.data(), pts, flags);
    std::copy(payload.begin(), payload.end(), plain.begin() + kHeaderLen);
    co_return co_await send_plaintext(plain);
  }

  asio::awaitable<Result<void>> send_tampered(std::span<const std::uint8_t> p) {
    // Sealed like a real frame, then one bit is flipped, so the record arrives whole but fails
    // authentication when opened.
    KR_CO_TRY(auto record, keys_->primary_h2v.seal(p));
    record.back() ^= 0x01;
    co_return co_await transport::send_framed(video_send(), record);
  }

  asio::awaitable<Result<void>> send_video(VideoPlan plan) {
    asio::steady_timer pace(ex_);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < plan.count; ++i) {
      auto payload = video_payload(i, plan.size);
      // With 60, frames 0, 60, 120 and so on are flagged. With 0 none is, and the first operand
      // keeps the modulo from dividing by zero.
      const std::uint32_t flags = plan.keyframe_every && i % plan.keyframe_every == 0 ? 1u : 0u;
      // The send time replaces the first 8 bytes of the pattern, little-endian. It is steady clock
      // time, so it compares with readings from the same machine; shorter payloads go unstamped.
      if (plan.stamp_send_time && payload.size() >= 8) {
        const auto ns = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        for (int b = 0; b < 8; ++b) payload[b] = static_cast<std::uint8_t>(ns >> (8 * b));
      }
      KR_CO_CHECK(co_await send_frame(flags, plan.first_pts_us + i * plan.pts_step_us, payload));
      if (plan.interval.count() > 0) {
        // Steps from the planned time, not from now, so a slow send does not shift the schedule:
        // late frames follow each other without a wait until it is met again.
        next += plan.interval;
        pace.expires_at(next);
        co_await pace.async_wait(asio::use_awaitable);
      }
    }
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> send_audio(std::uint32_t flags, std::uint64_t pts,
                                           std::span<const std::uint8_t> packet) {
    ByteBuffer plain(kHeaderLen + packet.size());
    put_header(plain.data(), pts, flags);
    std::copy(packet.begin(), packet.end(), plain.begin() + kHeaderLen);
    if (!audio_.send) co_return Error("the viewer has not opened the audio stream yet");
    co_return co_await transport::EncryptedSender(keys_->audio_h2v, *audio_.send).send(plain);
  }

  asio::awaitable<Result<void>> send_direct_audio(std::uint32_t flags, std::uint64_t pts,
                                                  std::span<const std::uint8_t> packet) {
    if (!direct_audio_.send) co_return Error("no direct audio stream");
    ByteBuffer plain(kHeaderLen + packet.size());
    put_header(plain.data(), pts, flags);
    std::copy(packet.begin(), packet.end(), plain.begin() + kHeaderLen);
    // Unlike video, direct audio has a key of its own, separate from the relay audio's sequence.
    co_return co_await transport::EncryptedSender(keys_->audio_direct_h2v, *direct_audio_.send).send(plain);
  }

  // Built for one waiter at a time: changed_ is shared, and setting its expiry cancels a wait
  // already pending on it.
  asio::awaitable<bool> wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tested before the deadline, so a condition that holds by then gives true, and one that
    // already holds returns without suspending.
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      changed_.expires_at(deadline);
      boost::system::error_code ec;
      // A cancel from notify arrives as an error code instead of an exception. The code is not
      // looked at, since the loop tests the condition again either way.
      co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return true;
  }
};

asio::awaitable<Result<void>> TestHost::send_file_op(const proto::FileStreamServer& message) {
  const auto text = proto::to_json(message);
  co_return co_await impl_->send_file_op_plaintext(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

asio::awaitable<Result<void>> TestHost::send_file_op_plaintext(std::span<const std::uint8_t> p) {
  co_return co_await impl_->send_file_op_plaintext(p);
}

void TestHost::pause_file_op_reading(bool paused) { impl_->file_op_paused_ = paused; }

// Sends nothing yet: chunks go out as the viewer's credit comes in. Register before that credit
// arrives, as a grant for an unknown transfer is not added up.
void TestHost::serve_download(DownloadPlan plan) { impl_->downloads_.push_back({plan}); }

void TestHost::keep_upload_bytes(bool keep) { impl_->keep_upload_bytes_ = keep; }

// Abandons both directions: unsent data is dropped and the viewer is asked to stop sending, so
// pending file sends and reads fail instead of waiting.
void TestHost::reset_file_op_stream() {
  if (impl_->file_op_.send) impl_->file_op_.send->reset(0);
  if (impl_->file_op_.recv) impl_->file_op_.recv->stop(0);
}

void TestHost::stop_file_op_reading() {
  if (impl_->file_op_.recv) impl_->file_op_.recv->stop(0);
}

// Refers to the live vector, which grows while the readers run. An element reference may dangle
// after a suspension, so keep an index instead.
const std::vector<ReceivedFileOp>& TestHost::file_ops() const { return impl_->file_ops_; }

TestHost::TestHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the connections makes pending reads fail, so the background coroutines end and let go of
// the Impl they share.
TestHost::~TestHost() {
  if (impl_->kept_) impl_->kept_->close(0, "host gone");
  if (impl_->dialled_) impl_->dialled_->close(0, "host gone");
  if (impl_->conn_) impl_->conn_->close(0, "host gone");
}

asio::awaitable<Result<std::unique_ptr<TestHost>>> TestHost::connect(asio::any_io_executor ex,
                                                                     HostOptions options) {
  auto impl = std::make_shared<Impl>(ex);
  KR_CO_CHECK(co_await impl->register_with(options));
  co_return std::unique_ptr<TestHost>(new TestHost(std::move(impl)));
}

const proto::SessionCode& TestHost::code() const { return impl_->code_; }

SocketAddr TestHost::local_address() const {
  auto addr = impl_->endpoint_->local_addr();
  return addr ? *addr : SocketAddr{};
}

asio::awaitable<Result<void>> TestHost::wait_paired() { co_return co_await impl_->wait_paired(); }

asio::awaitable<Result<void>> TestHost::send_frame(std::uint32_t flags, std::uint64_t pts,
                                                   std::span<const std::uint8_t> payload) {
  co_return co_await impl_->send_frame(flags, pts, payload);
}

asio::awaitable<Result<void>> TestHost::send_plaintext(std::span<const std::uint8_t> p) {
  co_return co_await impl_->send_plaintext(p);
}

asio::awaitable<Result<void>> TestHost::send_tampered(std::span<const std::uint8_t> p) {
  co_return co_await impl_->send_tampered(p);
}

asio::awaitable<Result<void>> TestHost::send_video(VideoPlan plan) {
  co_return co_await impl_->send_video(plan);
}

asio::awaitable<Result<void>> TestHost::send_audio(std::uint32_t flags, std::uint64_t pts,
                                                   std::span<const std::uint8_t> packet) {
  co_return co_await impl_->send_audio(flags, pts, packet);
}

// Ends the sending half of the relay stream; the viewer's input can still be read.
asio::awaitable<Result<void>> TestHost::finish_primary() { co_return co_await impl_->primary_.send->finish(); }

// Closes the relay connection and leaves the direct ones open.
void TestHost::close_connection(std::string_view reason) {
  if (impl_->conn_) impl_->conn_->close(0, reason);
}

// Both steps in a row, for a caller with nothing to send meanwhile. With Refuse both do nothing
// and succeed; with MarkerOnly just the marker is sent.
asio::awaitable<Result<void>> TestHost::go_direct(std::chrono::milliseconds limit) {
  KR_CO_CHECK(co_await impl_->connect_direct(limit));
  co_return co_await impl_->switch_direct();
}

asio::awaitable<Result<void>> TestHost::connect_direct(std::chrono::milliseconds limit) {
  co_return co_await impl_->connect_direct(limit);
}

asio::awaitable<Result<void>> TestHost::switch_direct() { co_return co_await impl_->switch_direct(); }

void TestHost::close_direct(std::string_view reason) {
  if (impl_->kept_) impl_->kept_->close(0, reason);
  // kept_close_ is filled in later by watch_close, so the flag is cleared here to put the very
  // next frame on the relay.
  impl_->video_direct_ = false;
}

asio::awaitable<Result<void>> TestHost::send_swap_marker() { co_return co_await impl_->send_marker(); }

// Makes the direct read fail, upon which read_inputs goes back to the relay stream.
void TestHost::stop_direct_input() {
  if (impl_->direct_primary_.recv) impl_->direct_primary_.recv->stop(0);
}

// Gives up direct video alone: the connection, the direct audio stream and the receiving half stay
// as they are.
void TestHost::reset_direct_video() {
  if (impl_->direct_primary_.send) impl_->direct_primary_.send->reset(0);
  impl_->video_direct_ = false;
}

asio::awaitable<Result<void>> TestHost::send_direct_audio(std::uint32_t flags, std::uint64_t pts_us,
                                                          std::span<const std::uint8_t> packet) {
  co_return co_await impl_->send_direct_audio(flags, pts_us, packet);
}

const std::optional<transport::ConnectionClose>& TestHost::kept_direct_close() const { return impl_->kept_close_; }
const std::optional<transport::ConnectionClose>& TestHost::dialled_direct_close() const {
  return impl_->dialled_close_;
}

// Grows while read_inputs runs, so the same care about held element references applies.
const std::vector<ReceivedInput>& TestHost::inputs() const { return impl_->inputs_; }
bool TestHost::primary_finished() const { return impl_->primary_finished_; }
bool TestHost::input_failed() const { return impl_->input_failed_; }
const std::optional<proto::FileStreamClient>& TestHost::file_op_hello() const { return impl_->file_op_hello_; }
const std::optional<ByteBuffer>& TestHost::audio_wake() const { return impl_->audio_wake_; }

asio::awaitable<bool> TestHost::wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout) {
  co_return co_await impl_->wait_until(std::move(pred), timeout);
}

}  // namespace kestrova::test_host
