/*
 * Accepts QUIC connections, reads one hello from the first stream of each, and then treats the
 * peer as a host to be remembered or a viewer to be answered. A host is filed in a shared map
 * under a code or ticket key; a viewer looks up the same key, is played the current script, and is
 * joined to the host if that script ends in a candidate. After that, detached coroutines copy
 * frames both ways until the connections end. State is unlocked, so everything has to run on the
 * one executor. Coroutines share ownership of the implementation object, so destroying the relay
 * only starts the shutdown and the executor must run on for them to finish.
 */
#include "kestrova/test_relay/test_relay.hpp"

// GCC 12 misreads asio's coroutine frame allocation in the larger coroutines below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "kestrova/proto/json.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "frame_pipe.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <random>

namespace kestrova::test_relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using transport::BiStream;
using transport::QuicConnection;

namespace {

// Bounds a hello's payload; a longer frame fails the read, and the connection is closed as a bad
// hello.
constexpr std::size_t kHelloMax = 65536;

std::string format_addr(const SocketAddr& a) {
  if (a.address().is_v6()) return fmt::format("[{}]:{}", a.address().to_string(), a.port());
  return fmt::format("{}:{}", a.address().to_string(), a.port());
}

// Builds nine ASCII digits, so a draw of 47 gives 47 % 10 = 7 and the character '7'. The generator
// is seeded once per thread.
proto::SessionCode random_code() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  proto::SessionCode::Bytes9 b{};
  for (auto& c : b) c = static_cast<std::uint8_t>('0' + rng() % 10);
  return proto::SessionCode(b);
}

// The JSON text is a local of the coroutine, so the bytes under the span live until the send
// completes. The stream and message are references: the caller must keep both alive until the
// await returns.
asio::awaitable<Result<void>> send_message(transport::SendStream& s, const proto::RelayHello& m) {
  const auto text = proto::to_json(m);
  co_return co_await transport::send_framed(
      s, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

asio::awaitable<Result<proto::ClientHello>> recv_hello(transport::RecvStream& r) {
  KR_CO_TRY(auto payload, co_await transport::recv_framed(r, kHelloMax));
  co_return proto::from_json<proto::ClientHello>(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// A registered host, shared between the map and the viewer coroutine serving it. Pairing moves the
// halves of the primary stream out, so the entry cannot be used for a second pairing.
struct HostEntry {
  QuicConnection conn;
  BiStream primary;
  proto::PublicKey pubkey{};
  std::vector<std::string> local_addrs;
  // Set once at pairing and never cleared; from then on a lookup treats the host as absent.
  bool paired = false;
};

struct ViewerJoin {
  proto::PublicKey pubkey{};
  std::vector<std::string> local_addrs;
  // Has the prefix "code:" or "ticket:", so a ticket that reads like a code cannot match a host
  // registered by code.
  std::string key;  // which host it asks for
};

}  // namespace

// The candidate comes last because only a final candidate pairs: at i = 1, i + 1 equals the script
// size of 2.
std::vector<RelayStep> default_viewer_script() { return {RelayStep::joined(), RelayStep::candidate()}; }

// Must be owned by a shared_ptr before anything is spawned, since spawn takes a share of it for
// each coroutine.
class TestRelay::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor ex, transport::QuicEndpoint ep)
      : ex_(std::move(ex)), endpoint_(std::move(ep)), changed_(ex_) {}

  asio::any_io_executor ex_;
  transport::QuicEndpoint endpoint_;
  std::vector<RelayStep> script_ = default_viewer_script();
  std::vector<proto::ClientHello> viewer_hellos_;
  std::size_t open_viewers_ = 0;
  std::map<std::string, std::shared_ptr<HostEntry>> hosts_;
  // Holds each accepted connection until shutdown, even after it has closed, so that stop can
  // reach them all.
  std::vector<QuicConnection> connections_;
  // Bound to the accept loop alone; the other coroutines end when their connections are closed.
  asio::cancellation_signal stop_;
  // Serves as a condition variable: waiters sleep on it until their deadline, and cancelling it
  // wakes them to test their predicate again.
  asio::steady_timer changed_;
  bool stopped_ = false;

  void notify() { changed_.cancel(); }

  // Member coroutines start later; the wrapper keeps this object alive until they end.
  void spawn(asio::awaitable<void> a) {
    asio::co_spawn(ex_, keep_alive(shared_from_this(), std::move(a)), asio::detached);
  }
  // The unnamed pointer is copied into the coroutine frame, which is what holds the object until
  // the inner coroutine ends.
  static asio::awaitable<void> keep_alive(std::shared_ptr<Impl>, asio::awaitable<void> a) { co_await std::move(a); }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto conn = co_await endpoint_.accept();
      // Tested before the result, so an accept that fails because of shutdown leaves the loop
      // instead of being retried.
      if (stopped_) co_return;
      if (!conn) {
        spdlog::debug("test relay: accept failed: {}", conn.error());
        // One failed accept does not end the relay.
        continue;
      }
      connections_.push_back(*conn);
      spawn(serve(*conn));
    }
  }

  asio::awaitable<void> serve(QuicConnection conn) {
    auto self = shared_from_this();
    auto bi = co_await conn.accept_bi();
    if (!bi) co_return;
    // The signalling stream turns into the primary (input one way, video the other): it
    // goes ahead of the streams forwarded later, as a relay's would.
    bi->send->set_priority(transport::SendPriority::Interactive);
    auto hello = co_await recv_hello(*bi->recv);
    if (!hello) {
      spdlog::debug("test relay: bad hello: {}", hello.error());
      conn.close(0, "bad hello");
      co_return;
    }
    const auto& v = static_cast<const proto::ClientHello::variant&>(*hello);
    // Arguments are built as named values first: GCC 12 mishandles some temporaries
    // inside co_await expressions.
    if (auto* h = std::get_if<proto::ClientHello::RegisterHost>(&v)) {
      // A host that asks for no code gets a random one. The key uses the same display form as the
      // viewer's below, or the two would not meet.
      const auto code = h->desired_code.value_or(random_code());
      std::string key = "code:" + code.display();
      co_await register_host(std::move(key), code, h->desired_code, conn, std::move(*bi), h->e2e_pubkey,
                             h->local_addrs);
    } else if (auto* t = std::get_if<proto::ClientHello::RegisterHostWithTicket>(&v)) {
      std::string key = "ticket:" + t->ticket;
      // The random code only fills in the reply; this host is filed under its ticket, so a viewer
      // joining by that code does not find it.
      co_await register_host(std::move(key), random_code(), std::nullopt, conn, std::move(*bi), t->e2e_pubkey,
                             t->local_addrs);
    } else if (auto* j = std::get_if<proto::ClientHello::JoinViewer>(&v)) {
      // Recorded before any answer, so refused viewers count too. serve_viewer notifies before it
      // first suspends, which wakes tests waiting for this hello.
      viewer_hellos_.push_back(*hello);
      ViewerJoin join{j->e2e_pubkey, j->local_addrs, "code:" + j->code.display()};
      co_await serve_viewer(conn, std::move(*bi), std::move(join));
    } else if (auto* jt = std::get_if<proto::ClientHello::JoinViewerWithTicket>(&v)) {
      viewer_hellos_.push_back(*hello);
      ViewerJoin join{jt->e2e_pubkey, jt->local_addrs, "ticket:" + jt->ticket};
      co_await serve_viewer(conn, std::move(*bi), std::move(join));
    } else {
      const proto::RelayHello refusal = proto::RelayHello::Error{"unknown hello"};
      (void)co_await send_message(*bi->send, refusal);
    }
  }

  // Answers the host first and files it afterwards. If it were filed earlier, a viewer could pair
  // while these sends are suspended and put its messages on the same stream ahead of them. A host
  // that fails either send is never filed.
  asio::awaitable<void> register_host(std::string key, proto::SessionCode code,
                                      std::optional<proto::SessionCode> requested,
                                      QuicConnection conn, BiStream primary,
                                      proto::PublicKey pubkey, std::vector<std::string> local) {
    auto entry = std::make_shared<HostEntry>(HostEntry{conn, std::move(primary), pubkey, std::move(local)});
    const proto::RelayHello registered = proto::RelayHello::HostRegistered{code, requested};
    const proto::RelayHello waiting = proto::RelayHello::WaitingForViewer{};
    if (!co_await send_message(*entry->primary.send, registered)) co_return;
    if (!co_await send_message(*entry->primary.send, waiting)) co_return;
    // A later host with the same key replaces the earlier one; a viewer already being served keeps
    // its own share of the old entry.
    hosts_[key] = entry;
    notify();
  }

  asio::awaitable<void> serve_viewer(QuicConnection conn, BiStream primary, ViewerJoin join) {
    ++open_viewers_;
    notify();
    // A separate watcher lowers the count, so it stays right whichever way the script below ends.
    // Its values are parameters, not captures, because the lambda object is gone while the
    // coroutine still runs.
    spawn([](std::shared_ptr<Impl> self, QuicConnection c) -> asio::awaitable<void> {
      (void)co_await c.closed();
      --self->open_viewers_;
      self->notify();
    }(shared_from_this(), conn));

    std::shared_ptr<HostEntry> host;
    if (auto it = hosts_.find(join.key); it != hosts_.end() && !it->second->paired) host = it->second;

    // Copied because the script may be replaced while a send is suspended; a viewer gets the one
    // in force when it joined.
    const auto script = script_;
    const proto::RelayHello joined_message = proto::RelayHello::ViewerJoined{};
    bool pair = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
      const auto& step = script[i];
      Result<void> sent;
      switch (step.kind) {
        case RelayStep::Kind::ViewerJoined:
          // Ends the script here, so with no host the default script sends the refusal and never
          // reaches its candidate.
          if (!host) {
            // Nobody to join: the relay refuses, as a real one would.
            const proto::RelayHello refusal = proto::RelayHello::Error{"no host for this session"};
            (void)co_await send_message(*primary.send, refusal);
            co_await hold(conn);
            co_return;
          }
          sent = co_await send_message(*primary.send, joined_message);
          break;
        case RelayStep::Kind::PeerCandidate: {
          proto::RelayHello::PeerCandidate pc;
          // The step's own text wins, then the host's address as seen by the relay. Without a host
          // a fixed loopback address is sent, so a script can show a candidate when nobody is
          // registered.
          pc.addr = step.addr.value_or(host ? format_addr(host->conn.remote_address()) : "127.0.0.1:9");
          if (host) pc.peer_e2e_pubkey = host->pubkey;
          pc.local_addrs = step.local_addrs.value_or(host ? host->local_addrs : std::vector<std::string>{});
          const proto::RelayHello candidate = std::move(pc);
          sent = co_await send_message(*primary.send, candidate);
          // With {candidate, silence} the candidate is at i = 0 and 1 != 2, so it is sent but
          // nothing is paired.
          pair = host && i + 1 == script.size();
          break;
        }
        case RelayStep::Kind::Message:
          // The step must carry a message, as those built by message_of do; an empty optional must
          // not be dereferenced.
          sent = co_await send_message(*primary.send, *step.message);
          break;
        case RelayStep::Kind::Raw:
          // Skips the JSON encoder, so the payload may be malformed, but the frame around it is
          // still well formed.
          sent = co_await transport::send_framed(
              *primary.send, std::span(reinterpret_cast<const std::uint8_t*>(step.raw.data()), step.raw.size()));
          break;
        case RelayStep::Kind::Oversize: {
          std::vector<std::uint8_t> big(step.length, ' ');
          sent = co_await transport::send_framed(*primary.send, big);
          break;
        }
        case RelayStep::Kind::Close:
          conn.close(0, "scripted close");
          co_return;
        case RelayStep::Kind::Reset:
          // Resets the sending half only; the connection stays open until the viewer closes it.
          primary.send->reset(0);
          co_await hold(conn);
          co_return;
        case RelayStep::Kind::Silence:
          co_await hold(conn);
          co_return;
      }
      if (!sent) co_return;
    }
    // Reached when the script ran out without a final candidate, or when there was no host to
    // pair.
    if (!pair) {
      co_await hold(conn);
      co_return;
    }

    // Set before the next suspension, so a viewer that looks up this host during the sends below
    // finds none.
    host->paired = true;
    const proto::RelayHello connected = proto::RelayHello::PeerConnected{};
    const proto::RelayHello to_host =
        proto::RelayHello::PeerCandidate{format_addr(conn.remote_address()), join.pubkey, join.local_addrs};
    // The host hears of the connection first and the viewer's address and key second; if the first
    // send fails, the second is not tried.
    if (!co_await send_message(*host->primary.send, connected) ||
        !co_await send_message(*host->primary.send, to_host)) {
      conn.close(0, "host gone");
      co_return;
    }
    notify();

    // From here on the relay only forwards: the signalling stream, then every stream
    // either side opens, each piped frame by frame in both directions.
    spawn(pipe_frames(std::move(primary.recv), std::move(host->primary.send)));
    spawn(pipe_frames(std::move(host->primary.recv), std::move(primary.send)));
    spawn(forward_new_streams(conn, host->conn));
    spawn(forward_new_streams(host->conn, conn));
    auto host_conn = host->conn;
    (void)co_await conn.closed();
    // The host serves one viewer, so its connection ends with that viewer's.
    host_conn.close(0, "viewer left");
  }

  // Forwards each stream `from` opens as a new stream on `to`, in the order opened.
  asio::awaitable<void> forward_new_streams(QuicConnection from, QuicConnection to) {
    auto self = shared_from_this();
    for (;;) {
      auto in = co_await from.accept_bi();
      if (!in) co_return;
      auto out = co_await to.open_bi();
      if (!out) co_return;
      // The first frame goes across before the next stream is taken, so the far side
      // sees the streams in the order they were opened here.
      auto first = co_await transport::recv_framed(*in->recv, kPipeFrameMax);
      // If the first frame cannot be carried across, both streams are dropped and the loop goes on
      // to the next one.
      if (!first || !co_await transport::send_framed(*out->send, *first)) continue;
      spawn(pipe_frames(std::move(in->recv), std::move(out->send)));
      spawn(pipe_frames(std::move(out->recv), std::move(in->send)));
    }
  }

  // Keeps a connection that got no pairing open until the viewer goes.
  asio::awaitable<void> hold(QuicConnection conn) { (void)co_await conn.closed(); }

  // Tests the predicate before the clock, so one that already holds gives true even with a zero
  // timeout, and a change right at the deadline still counts.
  asio::awaitable<bool> wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      changed_.expires_at(deadline);
      boost::system::error_code ec;
      // A notify ends the wait with an error code; redirecting it keeps that from being thrown as
      // an exception.
      co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return true;
  }

  // The flag goes first so the accept loop sees it on resuming. Closing the connections then
  // releases the coroutines waiting on them, which finish as the executor runs.
  void stop() {
    stopped_ = true;
    stop_.emit(asio::cancellation_type::terminal);
    for (auto& c : connections_) c.close(0, "relay stopped");
    connections_.clear();
    hosts_.clear();
  }
};

TestRelay::TestRelay(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestRelay::~TestRelay() { impl_->stop(); }

Result<std::unique_ptr<TestRelay>> TestRelay::start(asio::any_io_executor ex, RelayOptions options) {
  // The relay pins nobody: its clients present no certificates.
  auto verifier = std::make_shared<const transport::FingerprintVerifier>(transport::Fingerprint{});
  auto ep = [&]() -> Result<transport::QuicEndpoint> {
    // With no limits asked for, the ordinary peer endpoint is used. Otherwise the standard tuning
    // is copied before it is changed, so other users of it keep their settings.
    if (!options.grant_streams && !options.grant_bytes) return transport::peer_endpoint(ex, options.bind, verifier);
    auto tuning = std::make_shared<transport::TransportTuning>(*transport::tuned_transport());
    tuning->max_streams_bidi_for_testing = options.grant_streams;
    tuning->max_data_for_testing = options.grant_bytes;
    KR_TRY(auto socket, transport::UdpSocket::bind(ex, options.bind));
    return transport::QuicEndpoint::create(
        ex, std::move(socket), {.verifier = verifier, .server_tuning = tuning, .client_tuning = tuning});
  }();
  if (!ep) return ep.error();
  ep->admit_any_peer();
  auto impl = std::make_shared<Impl>(ex, std::move(*ep));
  // Not started through spawn, because the loop needs the cancellation slot. The slot lives in the
  // object that keep_alive holds, so it outlasts the loop.
  asio::co_spawn(ex, Impl::keep_alive(impl, impl->accept_loop()),
                 asio::bind_cancellation_slot(impl->stop_.slot(), asio::detached));
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<TestRelay>(new TestRelay(std::move(impl)));
}

// When the options bind port 0, this is where the port actually chosen can be read.
SocketAddr TestRelay::address() const { return impl_->endpoint_.local_addr().value(); }

transport::Fingerprint TestRelay::fingerprint() const {
  return transport::certificate_fingerprint(impl_->endpoint_.certificate_der());
}

void TestRelay::set_viewer_script(std::vector<RelayStep> script) { impl_->script_ = std::move(script); }

// Refers to the live list: it grows as viewers join, and a reference to one of its elements may
// dangle after the next join.
const std::vector<proto::ClientHello>& TestRelay::viewer_hellos() const { return impl_->viewer_hellos_; }

std::size_t TestRelay::open_viewer_connections() const { return impl_->open_viewers_; }

// Uses members throughout without taking a share of them, so the relay must outlive the wait.
asio::awaitable<bool> TestRelay::wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout) {
  co_return co_await impl_->wait_until(std::move(pred), timeout);
}

}  // namespace kestrova::test_relay
