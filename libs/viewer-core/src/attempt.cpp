#include "attempt.hpp"

#include "before_deadline.hpp"

#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"
#include "kestrova/e2e_crypto/stream_keys.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/local_candidates.hpp"
#include "kestrova/transport/quic/quic_error.hpp"
#include "kestrova/transport/quic/transport_tuning.hpp"
#include "kestrova/viewer_core/host_frame_header.hpp"
#include "kestrova/viewer_core/log.hpp"
#include "notifier.hpp"
#include "relay_exchange.hpp"
#include "video_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>

namespace kestrova::viewer_core {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kCloseCode = 0;
constexpr std::string_view kRelayServerName = "localhost";
constexpr std::chrono::seconds kTickPeriod{1};
constexpr std::chrono::milliseconds kShutdownPause{100};
constexpr std::chrono::milliseconds kShutdownStepLimit{1000};
constexpr std::chrono::milliseconds kFileOpDrainLimit{2000};

// Both address families on one socket; the endpoint falls back to IPv4 by itself where
// the machine has no IPv6.
const SocketAddr kBindAny{asio::ip::address_v6::any(), 0};

// Logs the relay connection's end, whenever it comes; not tracked by the attempt.
asio::awaitable<void> watch_relay_close(transport::QuicConnection relay) {
  auto close = co_await relay.closed();
  if (!close) co_return;
  log_info("relay QUIC connection closed (viewer side)", field("reason", close->display()));
}

proto::ClientHello make_hello(const ViewerAuth& auth, const proto::PublicKey& pubkey,
                              std::vector<std::string> local_addrs) {
  if (const auto* code = std::get_if<ViewerAuth::Code>(&auth.value)) {
    return proto::ClientHello{proto::ClientHello::JoinViewer{
        e2e_crypto::PROTOCOL_VERSION, code->code, code->password, code->viewer_user_id,
        code->viewer_org_id, pubkey, std::move(local_addrs)}};
  }
  const auto& ticket = std::get<ViewerAuth::Ticket>(auth.value);
  return proto::ClientHello{proto::ClientHello::JoinViewerWithTicket{
      e2e_crypto::PROTOCOL_VERSION, ticket.ticket, pubkey, std::move(local_addrs)}};
}

// The audio stream's first frame: a bare header with the audio flag.
std::array<std::uint8_t, HostFrameHeader::kSize> wake_frame() {
  std::array<std::uint8_t, HostFrameHeader::kSize> out{};
  HostFrameHeader{0, host_flag::AUDIO_DATA}.write(out);
  return out;
}

// The code opens the host to whoever reads the log: only its last group is shown.
std::string masked(const proto::SessionCode& code) {
  const auto shown = code.display();
  return "***-***-" + shown.substr(shown.size() - 3);
}

Error single_text(std::string_view prefix, const Error& cause) {
  return Error(fmt::format("{}: {}", prefix, cause.chain()), cause.code());
}

template <class T>
asio::awaitable<T> on_own_strand(asio::any_io_executor strand, asio::awaitable<T> body) {
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

// A relay that completes QUIC but then grants no stream, no flow credit or no answer
// must not hold the attempt: every step of the join waits at most the idle timeout.
Error no_answer(std::uint64_t idle_secs) {
  return Error(fmt::format("no answer from the relay within the idle timeout ({} s)", idle_secs));
}

template <class T>
asio::awaitable<Result<T>> within_idle(asio::awaitable<Result<T>> step, std::uint64_t idle_secs) {
  auto done = co_await before_deadline(std::move(step), std::chrono::seconds(idle_secs));
  if (!done) co_return no_answer(idle_secs);
  co_return std::move(*done);
}

}  // namespace

Attempt::Attempt(asio::any_io_executor base, asio::any_io_executor strand, SocketAddr relay_addr,
                 std::optional<RelayFingerprint> fingerprint, ViewerAuth auth, SinkSet sinks,
                 InputQueue& input, FileOpQueue& file_ops, SessionTimings timings)
    : base_(std::move(base)),
      strand_(std::move(strand)),
      relay_addr_(relay_addr),
      fingerprint_(fingerprint),
      auth_(std::move(auth)),
      sinks_(std::move(sinks)),
      input_(input),
      file_ops_(file_ops),
      timings_(timings),
      tick_timer_(strand_) {}

Attempt::~Attempt() {
  // Ended or dropped, the attempt reports nothing more and frees its relay slot now
  // rather than when keep-alive finally gives up.
  sinks_.close();
  guard_.abort_all();
  give_back_file_ops();
  if (relay_) relay_->close(kCloseCode, "session end");
}

asio::awaitable<Result<void>> Attempt::run() {
  sinks_.event(ViewerEvent::Connecting{});
  if (auto joined = co_await join(); !joined) {
    give_back_file_ops();
    co_return joined;
  }
  auto result = co_await main_loop();
  co_await shutdown(result.has_value());
  give_back_file_ops();
  co_return result;
}

void Attempt::give_back_file_ops() {
  if (!bridge_) return;
  auto back = bridge_->take_back();
  if (back.empty()) return;
  file_ops_.edit_waiting([&](auto& waiting) {
    waiting.insert(waiting.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
  });
}

asio::awaitable<Result<void>> Attempt::join() {
  const auto* code_auth = std::get_if<ViewerAuth::Code>(&auth_.value);
  const std::string relay_text = format_socket_addr(relay_addr_);

  KR_CO_TRY(endpoint_, transport::peer_endpoint_pinned(strand_, kBindAny, fingerprint_));
  if (code_auth) {
    log_info("connecting to relay", field("relay_addr", relay_text), field("code", masked(code_auth->code)));
  } else {
    log_info("connecting to relay (ticket mode)", field("relay_addr", relay_text));
  }

  std::string server_name(kRelayServerName);
  auto relay = co_await endpoint_->connect(relay_addr_, std::move(server_name));
  if (!relay) {
    // Failures before any packet left are the dial's own; the rest are the handshake's.
    const bool not_started = relay.error().is(transport::QuicError::Unreachable) ||
                             relay.error().is(transport::QuicError::EndpointClosed);
    co_return std::move(relay.error()).context(not_started ? "connect" : "await connect");
  }
  relay_.emplace(std::move(*relay));
  asio::co_spawn(strand_, watch_relay_close(*relay_), asio::detached);

  const auto idle_secs = transport::tuned_transport()->idle_timeout_secs;
  // Input and the switch marker go ahead of audio, and audio ahead of file data.
  auto opening = relay_->open_bi(transport::SendPriority::Interactive);
  auto primary = co_await within_idle(std::move(opening), idle_secs);
  if (!primary) co_return std::move(primary.error()).context("open_bi");
  step_done("relay connected");
  log_info("QUIC handshake complete; joining session");

  KR_CO_TRY(auto keypair, e2e_crypto::EphemeralKeypair::generate());

  std::vector<std::string> local_addrs;
  for (const auto& c : transport::gather_local_candidates(*endpoint_)) {
    local_addrs.push_back(format_socket_addr(c));
  }
  log_info("gathered viewer LAN candidates", field("local_candidates", local_addrs.size()));

  const auto hello = make_hello(auth_, keypair.public_key(), std::move(local_addrs));
  // Writes only fill the stream's send buffer, so they need no bound of their own: a
  // relay that grants no credit shows in the wait for its answer.
  if (auto sent = co_await transport::send_json(*primary->send, hello); !sent) {
    co_return std::move(sent.error()).context(code_auth ? "send JoinViewer" : "send JoinViewerWithTicket");
  }
  step_done("join sent");
  if (code_auth) {
    log_info("sent JoinViewer; awaiting ViewerJoined + PeerCandidate", field("code", masked(code_auth->code)));
  } else {
    log_info("sent JoinViewerWithTicket; awaiting ViewerJoined + PeerCandidate");
  }

  // The relay's answers as a whole wait at most the idle timeout too.
  auto answering = read_relay_answers(*primary->recv);
  auto answered = co_await before_deadline(std::move(answering), std::chrono::seconds(idle_secs));
  if (!answered) co_return no_answer(idle_secs).context("recv relay messages");
  KR_CO_TRY(auto pairing, std::move(*answered));

  auto transcript = e2e_crypto::build_handshake_transcript(
      e2e_crypto::PROTOCOL_VERSION, keypair.public_key(), pairing.host_pubkey);
  auto base = std::move(keypair).finish(pairing.host_pubkey, std::move(transcript));
  if (!base) co_return single_text("E2E handshake finish", base.error());
  KR_CO_TRY(auto keys, e2e_crypto::derive_stream_keys(std::move(*base)));

  sinks_.event(ViewerEvent::Paired{});
  log_info("paired; deriving E2E keys + running video+input loops");
  step_done("paired");

  // The direct-path probe is the first task the guard tracks.
  probe_ = start_probe(strand_, pairing.host_addr, pairing.host_lan, *endpoint_, guard_,
                       timings_.probe_half_limit);

  auto opening_file_op = relay_->open_bi(transport::SendPriority::Bulk);
  auto file_op = co_await within_idle(std::move(opening_file_op), idle_secs);
  if (!file_op) co_return std::move(file_op.error()).context("open_bi for file-op stream");
  {
    const proto::FileStreamClient file_op_hello = proto::FileStreamClient::Hello{};
    transport::EncryptedSender sender(keys.fileop_v2h, *file_op->send);
    if (auto sent = co_await sender.send_json(file_op_hello); !sent) {
      co_return std::move(sent.error()).context("file-op stream initial Hello write (encrypted)");
    }
  }
  log_info("file-op stream open + encrypted Hello sent");
  step_done("file-op stream");

  auto opening_audio = relay_->open_bi(transport::SendPriority::Normal);
  auto audio = co_await within_idle(std::move(opening_audio), idle_secs);
  if (!audio) co_return std::move(audio.error()).context("open_bi for audio stream");
  {
    const auto wake = wake_frame();
    auto audio_v2h = std::move(keys.audio_v2h);
    transport::EncryptedSender sender(audio_v2h, *audio->send);
    if (auto sent = co_await sender.send(wake); !sent) {
      co_return std::move(sent.error()).context("audio stream wake frame write (encrypted)");
    }
  }
  log_info("audio stream open + wake frame sent");
  step_done("audio stream");

  // The viewer never writes on the audio stream again; its send half stays open with
  // the task so the host does not see the stream end.
  auto audio_task = spawn_task(
      strand_, [](std::unique_ptr<transport::RecvStream> recv,
                  [[maybe_unused]] std::unique_ptr<transport::SendStream> send, e2e_crypto::AeadKey key,
                  SinkSet sinks) -> asio::awaitable<void> {
        co_await audio_recv_loop(std::move(recv), std::move(key), std::move(sinks), "relay");
      }(std::move(audio->recv), std::move(audio->send), std::move(keys.audio_h2v), sinks_));
  guard_.track(audio_task.abort_handle());

  auto [handoff_tx, handoff_rx] = make_one_shot<std::unique_ptr<transport::RecvStream>>(strand_);
  handoff_.emplace(std::move(handoff_tx));
  video_.emplace(spawn_task(strand_, video_recv_loop(std::move(primary->recv), std::move(keys.primary_h2v),
                                                     std::move(handoff_rx), sinks_)));
  guard_.track(video_->abort_handle());

  file_reader_.emplace(
      spawn_task(strand_, file_op_reader(std::move(file_op->recv), std::move(keys.fileop_h2v), sinks_)));
  guard_.track(file_reader_->abort_handle());
  auto [bridge_tx, bridge_rx] = FileOpBridge::make(timings_.file_op_bridge);
  bridge_.emplace(std::move(bridge_tx));
  // Sealing a large upload chunk takes a while: the writer runs on a strand of its own
  // so that the main loop forwards input meanwhile; its end is reported on ours.
  file_writer_.emplace(spawn_task(
      strand_, on_own_strand(asio::make_strand(base_), file_op_writer(std::move(bridge_rx), std::move(file_op->send),
                                                                      std::move(keys.fileop_v2h)))));
  guard_.track(file_writer_->abort_handle());

  active_send_ = std::move(primary->send);
  primary_v2h_.emplace(std::move(keys.primary_v2h));
  audio_direct_h2v_.emplace(std::move(keys.audio_direct_h2v));
  co_return Result<void>();
}

bool Attempt::file_op_branch_ready() const {
  if (file_ops_closed_) return false;
  if (file_ops_.closed()) return true;
  // A value is taken only when it can be passed on at once, so file traffic never
  // holds up input, and values stay queued while the writer is gone.
  return file_ops_.size() > 0 && bridge_->has_room() && !bridge_->receiver_gone();
}

asio::awaitable<void> Attempt::wait_file_op_branch() {
  if (file_ops_closed_ || (bridge_->receiver_gone() && !file_ops_.closed())) {
    co_await wait_forever();
  } else if (file_ops_.size() > 0 && !bridge_->has_room()) {
    co_await bridge_->wait_room();
  } else {
    co_await file_ops_.async_wait_ready(asio::use_awaitable);
  }
}

void Attempt::serve_file_op_branch() {
  if (auto msg = file_ops_.try_receive()) {
    bridge_->push(std::move(*msg));
    return;
  }
  log_warn("file_op_rx closed mid-session; file ops disabled");
  file_ops_closed_ = true;
}

asio::awaitable<std::optional<Result<void>>> Attempt::serve_input_branch() {
  auto ev = input_.try_receive();
  if (!ev) {
    log_info("input channel closed; ending viewer session");
    co_return Result<void>();
  }
  if (auto end = leave_dead_direct_path()) co_return std::move(*end);
  auto sent = co_await transport::EncryptedSender(*primary_v2h_, *active_send_).send_json(*ev);
  // The failed frame was sealed: its counter is gone with it.
  if (!sent && on_direct_ && !fell_back_) {
    log_warn("direct input send failed; falling back to relay", field("error", sent.error().chain()));
    co_return fall_back_to_relay(sent.error(), true);
  }
  if (!sent) co_return single_text("encrypted input send_json", sent.error());
  co_return std::nullopt;
}

void Attempt::serve_tick() {
  const auto now = steady_clock::now();
  while (next_tick_ <= now) next_tick_ += kTickPeriod;
  // Counters of two connections are not comparable: a switch starts a new baseline.
  if (on_direct_ != stats_on_direct_) {
    stats_ = NetStatsBaseline{};
    stats_on_direct_ = on_direct_;
  }
  const auto s = stats_connection().stats();
  if (auto figures = stats_.sample(PathCounters{s.smoothed_rtt, s.lost_packets, s.sent_packets})) {
    sinks_.event(*figures);
  }
}

asio::awaitable<void> Attempt::wait_for_any_branch() {
  tick_timer_.expires_at(next_tick_);
  auto file_op = wait_file_op_branch();
  auto input = input_.async_wait_ready(asio::use_awaitable);
  auto video = video_->wait_finished();
  auto reader = file_reader_->wait_finished();
  auto writer = file_writer_->wait_finished();
  auto probe = probe_ ? probe_->wait_finished() : wait_forever();
  auto direct_watch = direct_watch_ ? direct_watch_->wait_finished() : wait_forever();
  auto tick = tick_timer_.async_wait(asio::use_awaitable);
  // One flat group rather than a chain of `||`: the chain nests one level per branch and
  // hands a wake-up outwards a level at a time, a trip through the runtime's queue each,
  // which behind a busy upload delays input by a millisecond.
  const auto ex = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(file_op), asio::deferred), asio::co_spawn(ex, std::move(input), asio::deferred),
      asio::co_spawn(ex, std::move(video), asio::deferred), asio::co_spawn(ex, std::move(reader), asio::deferred),
      asio::co_spawn(ex, std::move(writer), asio::deferred), asio::co_spawn(ex, std::move(probe), asio::deferred),
      asio::co_spawn(ex, std::move(direct_watch), asio::deferred), asio::co_spawn(ex, std::move(tick), asio::deferred));
  auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto woke = co_await std::move(waiting);
  // Which one woke us does not matter: the loop checks the branches in order. A failure
  // of the one that did (the whole wait cancelled, say) goes on as before.
  const std::array<std::exception_ptr, 8> failures{std::get<1>(woke), std::get<2>(woke), std::get<3>(woke),
                                                   std::get<4>(woke), std::get<5>(woke), std::get<6>(woke),
                                                   std::get<7>(woke), std::get<8>(woke)};
  if (const auto& first = failures[std::get<0>(woke)[0]]) std::rethrow_exception(first);
}

void Attempt::step_done(std::string_view step) const {
  if (timings_.on_step_for_testing) timings_.on_step_for_testing(step);
}

asio::awaitable<Result<void>> Attempt::main_loop() {
  step_done("tasks started");
  next_tick_ = steady_clock::now();
  for (;;) {
    if (file_op_branch_ready()) {
      serve_file_op_branch();
    } else if (input_.ready()) {
      if (auto end = co_await serve_input_branch()) co_return std::move(*end);
    } else if (video_->finished()) {
      auto outcome = video_->take();
      if (auto* err = std::get_if<Error>(&outcome)) co_return std::move(*err);
      co_return Error(fmt::format("video task join error: {}", std::get<JoinError>(outcome).text));
    } else if (auto end = file_task_ended()) {
      co_return std::move(*end);
    } else if (probe_ && probe_->finished()) {
      co_await serve_probe_result();
    } else if (direct_watch_ && direct_watch_->finished()) {
      if (auto end = serve_direct_watch()) co_return std::move(*end);
    } else if (steady_clock::now() >= next_tick_) {
      serve_tick();
    } else {
      co_await wait_for_any_branch();
    }
  }
}

asio::awaitable<bool> Attempt::finish_input_streams() {
  if (active_send_) (void)co_await active_send_->finish();
  if (relay_standby_) {
    (void)co_await relay_standby_->finish();
    relay_standby_.reset();
  }
  co_return true;
}

std::optional<Result<void>> Attempt::file_task_ended() {
  // A file-op task that stops leaves the session without file operations: the attempt
  // ends with its failure so that the caller can reconnect.
  if (file_reader_->finished()) {
    auto outcome = file_reader_->take();
    if (auto* err = std::get_if<Error>(&outcome)) return std::move(*err);
    return Error(fmt::format("file-op reader join error: {}", std::get<JoinError>(outcome).text));
  }
  if (file_writer_->finished()) {
    auto outcome = file_writer_->take();
    if (auto* r = std::get_if<0>(&outcome); r && !*r) return r->error();
    if (auto* j = std::get_if<JoinError>(&outcome)) {
      return Error(fmt::format("file-op writer join error: {}", j->text));
    }
    return Error("file-op writer ended before the session");
  }
  return std::nullopt;
}

asio::awaitable<bool> Attempt::drain_file_ops() {
  bridge_->close();
  if (!file_writer_->finished()) co_await file_writer_->wait_finished();
  co_return true;
}

asio::awaitable<void> Attempt::shutdown(bool clean) {
  step_done("shutdown");
  video_->abort();
  if (clean) {
    auto draining = drain_file_ops();
    if (!co_await before_deadline(std::move(draining), kFileOpDrainLimit)) {
      log_warn("file-op messages not all sent in time; they stay queued",
               field("limit_ms", kFileOpDrainLimit.count()));
    }
  }
  // A peer that takes no more data must not hold the end: past the bound the attempt
  // ends anyway and closing its connections abandons what is left.
  auto finishing = finish_input_streams();
  if (!co_await before_deadline(std::move(finishing), kShutdownStepLimit)) {
    log_warn("input streams not finished in time; closing", field("limit_ms", kShutdownStepLimit.count()));
  }
  step_done("streams finished");
  if (direct_) {
    direct_->close(kCloseCode, "session end");
    direct_.reset();
  }
  asio::steady_timer pause(strand_, kShutdownPause);
  boost::system::error_code ec;
  co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace kestrova::viewer_core
