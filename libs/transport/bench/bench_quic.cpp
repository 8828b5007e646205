// QUIC between two endpoints on loopback, each driven by its own thread, against TCP with
// TLS 1.3 carrying the same encrypted frames.
//
//   build/bench/bench_quic
//
// BM_QuicHandshake: one dial and accept per iteration; counter p50_ms is the median time
// from connect() to a completed client handshake. BM_QuicBulk: 1 MiB encrypted frames
// (EncryptedSender/Receiver) on one stream, sender and receiver on separate threads.
// BM_TcpTls13Bulk: the same frames over a loopback TCP connection with GnuTLS TLS 1.3.

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "kestrova/transport/quic/self_signed_cert.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace kestrova;
using namespace kestrova::transport;
using e2e_crypto::AeadKey;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 1 << 20;
// One iteration moves 32 frames of 1 MiB, 32 MiB in all, which spreads the cost of starting each
// side over many frames.
constexpr int kFramesPerIteration = 32;

// Both ends build their key from the same bytes, so what one seals the other can open as long as
// their counters advance together.
AeadKey bench_key() {
  std::array<std::uint8_t, 32> raw;
  raw.fill(0x42);
  return AeadKey::from_raw(raw).value();
}

// Unwraps a Result or throws its error text. Inside a spawned coroutine the exception travels
// through the future and surfaces at get() on the benchmark thread. For Result<void> it returns
// nothing.
template <class T>
T ok(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().chain());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// One io_context on its own thread.
struct Worker {
  // Member order matters: the thread starts running io as soon as it is constructed, so io and the
  // guard must exist before it. The guard keeps run() from returning while no task is queued.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};

  // Dropping the guard lets run() return once the outstanding work is done; join then waits for
  // that, so a task that never finishes would block here.
  ~Worker() {
    work.reset();
    thread.join();
  }

  // CPU time the worker thread has used so far.
  double cpu_seconds() {
    // Call this from another thread: it blocks until the posted handler has run, and on the worker
    // itself that handler could never start. Blocking also keeps the promise alive for the
    // handler's reference.
    std::promise<double> p;
    asio::post(io, [&p] {
      timespec ts{};
      // This clock measures the calling thread, which is why the reading is posted to the worker.
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      p.set_value(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
    });
    return p.get_future().get();
  }

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }
};

// Port 0 lets the system pick a free port, so callers ask local_addr() for the real one. The
// endpoint runs on the worker's io_context, so the worker must outlive it.
QuicEndpoint endpoint_on(Worker& w) {
  EndpointOptions options;
  options.verifier = std::make_shared<const FingerprintVerifier>(Fingerprint{});
  auto socket = ok(UdpSocket::bind(w.io.get_executor(), {ip::address_v4::loopback(), 0}));
  return ok(QuicEndpoint::create(w.io.get_executor(), std::move(socket), std::move(options)));
}

// The endpoint is taken by value so that the coroutine frame holds its own handle after the
// caller's expression ends.
asio::awaitable<std::optional<QuicConnection>> dial(QuicEndpoint ep, ip::udp::endpoint to) {
  co_return ok(co_await ep.connect(to, "peer", CertificateCheck::Unpinned));
}

asio::awaitable<std::optional<QuicConnection>> take(QuicEndpoint ep) { co_return ok(co_await ep.accept()); }

void BM_QuicHandshake(benchmark::State& state) {
  std::vector<double> ms;
  {
    // Declared before the endpoints and so destroyed after them. The block ends before the samples
    // are sorted, so both threads are joined by then.
    Worker a, b;
    auto client = endpoint_on(a);
    auto server = endpoint_on(b);
    server.set_admitted_peers({ok(client.local_addr())});
    const auto to = ok(server.local_addr());
    for (auto _ : state) {
      // The accept is queued before the clock starts. The sample still includes the hop to the
      // worker and the wake-up of this thread.
      auto accepted = b.spawn(take(server));
      const auto start = Clock::now();
      auto dialled = a.spawn(dial(client, to)).get();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // Waits for the server side too, so that one iteration's accept cannot overlap the next.
      accepted.get();
    }
  }
  std::sort(ms.begin(), ms.end());
  // With the 200 iterations set below this picks index 100 of the sorted samples, and p90 picks
  // index 180.
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
}
BENCHMARK(BM_QuicHandshake)->Unit(benchmark::kMillisecond)->Iterations(200);

asio::awaitable<void> send_frames(SendStream& stream, AeadKey& key, const std::vector<std::uint8_t>& payload,
                                  int count) {
  // A new sender per call is fine because the counter lives in the key, so numbering continues
  // across iterations. The references must stay valid until the task's future is ready.
  EncryptedSender sender(key, stream);
  for (int i = 0; i < count; ++i) ok(co_await sender.send(payload));
}

asio::awaitable<void> recv_frames(RecvStream& stream, AeadKey& key, int count) {
  EncryptedReceiver receiver(key, stream);
  for (int i = 0; i < count; ++i) {
    auto got = ok(co_await receiver.recv(kFrame));
    benchmark::DoNotOptimize(got.data());
  }
}

// Futures need default-constructible values, hence the optionals.
asio::awaitable<std::optional<BiStream>> open_stream(QuicConnection c) {
  auto s = ok(co_await c.open_bi());
  const std::vector<std::uint8_t> hello{1};
  // A QUIC peer learns of a stream when its first data arrives, so without this one-byte frame
  // accept_bi on the far side would keep waiting.
  ok(co_await send_framed(*s.send, hello));
  co_return std::move(s);
}

asio::awaitable<std::optional<BiStream>> accept_stream(QuicConnection c) {
  auto s = ok(co_await c.accept_bi());
  // Consumes the hello, so that the next byte on the stream is the start of an encrypted frame.
  ok(co_await recv_framed(*s.recv, 1));
  co_return std::move(s);
}

void BM_QuicBulk(benchmark::State& state) {
  Worker a, b;
  auto client = endpoint_on(a);
  auto server = endpoint_on(b);
  server.set_admitted_peers({ok(client.local_addr())});
  auto accepted = b.spawn(take(server));
  auto conn = *a.spawn(dial(client, ok(server.local_addr()))).get();
  auto far = *accepted.get();
  auto near_stream = std::move(*a.spawn(open_stream(conn)).get());
  auto far_stream = std::move(*b.spawn(accept_stream(far)).get());

  const std::vector<std::uint8_t> payload(kFrame, 0x5c);
  AeadKey send_key = bench_key(), recv_key = bench_key();
  // Taken after the setup, so the handshake and stream opening do not count towards the busy
  // figures.
  const double cpu_a0 = a.cpu_seconds(), cpu_b0 = b.cpu_seconds();
  const auto wall0 = Clock::now();
  for (auto _ : state) {
    // Both futures are awaited before the next round, because two overlapping tasks would share
    // one key and one stream half.
    auto received = b.spawn(recv_frames(*far_stream.recv, recv_key, kFramesPerIteration));
    a.spawn(send_frames(*near_stream.send, send_key, payload, kFramesPerIteration)).get();
    received.get();
  }
  state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<std::int64_t>(kFrame));
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  // CPU seconds per wall second: 1.5 s of CPU over 2 s of wall time gives 0.75, and a value near 1
  // means that thread is the bottleneck.
  state.counters["sender_busy"] = (a.cpu_seconds() - cpu_a0) / wall;
  state.counters["receiver_busy"] = (b.cpu_seconds() - cpu_b0) / wall;
  const auto stats = conn.stats();
  state.counters["lost_pkts"] = static_cast<double>(stats.lost_packets);
  state.counters["sent_pkts"] = static_cast<double>(stats.sent_packets);
}
// Real time is used because this thread mostly waits on futures, so its own CPU time would say
// little about the transfer.
BENCHMARK(BM_QuicBulk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// TCP + TLS 1.3 over blocking sockets, one thread per side.
struct TlsSide {
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t creds = nullptr;
  // The session goes first, since it refers to the credentials.
  ~TlsSide() {
    if (session) gnutls_deinit(session);
    if (creds) gnutls_certificate_free_credentials(creds);
  }
};

// Runs one side's handshake to completion over a blocking socket. The peer must run its side at
// the same time. cert is read just for the server, so the client may pass null.
void tls_setup(TlsSide& side, bool server, int fd, const SelfSignedCert* cert) {
  gnutls_certificate_allocate_credentials(&side.creds);
  if (server) {
    gnutls_x509_crt_t chain[] = {cert->certificate()};
    gnutls_certificate_set_x509_key(side.creds, chain, 1, cert->private_key());
  }
  gnutls_init(&side.session, server ? GNUTLS_SERVER : GNUTLS_CLIENT);
  gnutls_priority_set_direct(side.session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
  gnutls_credentials_set(side.session, GNUTLS_CRD_CERTIFICATE, side.creds);
  gnutls_transport_set_int(side.session, fd);
  int rv;
  // Non-fatal codes, such as an interrupted call, ask for the handshake to be called again.
  do {
    rv = gnutls_handshake(side.session);
  } while (rv < 0 && !gnutls_error_is_fatal(rv));
  if (rv < 0) throw std::runtime_error(gnutls_strerror(rv));
}

// One call may take less than n, as a TLS record holds at most 16 KiB of data, so the loop
// advances by what was accepted.
void tls_write(gnutls_session_t s, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const auto w = gnutls_record_send(s, data, n);
    if (w < 0) {
      if (!gnutls_error_is_fatal(static_cast<int>(w))) continue;
      throw std::runtime_error(gnutls_strerror(static_cast<int>(w)));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void tls_read(gnutls_session_t s, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const auto r = gnutls_record_recv(s, data, n);
    // Zero means the peer closed the connection; with bytes still owed that is an error, not an
    // end.
    if (r <= 0) {
      if (r < 0 && !gnutls_error_is_fatal(static_cast<int>(r))) continue;
      throw std::runtime_error("TLS read failed");
    }
    data += r;
    n -= static_cast<std::size_t>(r);
  }
}

void BM_TcpTls13Bulk(benchmark::State& state) {
  asio::io_context io;
  ip::tcp::acceptor acceptor(io, {ip::address_v4::loopback(), 0});
  ip::tcp::socket client_sock(io), server_sock(io);
  // The acceptor already listens once constructed, so the kernel completes this connect before
  // accept() is called and one thread can do both.
  client_sock.connect(acceptor.local_endpoint());
  acceptor.accept(server_sock);
  client_sock.set_option(ip::tcp::no_delay(true));
  auto cert = ok(SelfSignedCert::generate());

  TlsSide server, client;
  // Each handshake blocks on the other's messages, so the server's needs its own thread.
  std::thread handshake([&] { tls_setup(server, true, server_sock.native_handle(), &cert); });
  tls_setup(client, false, client_sock.native_handle(), nullptr);
  handshake.join();

  const std::vector<std::uint8_t> payload(kFrame, 0x5c);
  AeadKey send_key = bench_key(), recv_key = bench_key();
  // Laid out as 4 bytes of length, 16 of tag, then the ciphertext from offset 20. The length
  // covers tag and ciphertext.
  std::vector<std::uint8_t> frame(4 + 16 + kFrame);
  std::vector<std::uint8_t> in(frame.size());
  std::vector<std::uint8_t> plain(kFrame);
  for (auto _ : state) {
    std::thread receiver([&] {
      for (int i = 0; i < kFramesPerIteration; ++i) {
        tls_read(server.session, in.data(), 4);
        // Big-endian: 16 + 1 MiB is 1048592, or 0x00100010, and arrives as 00 10 00 10.
        const std::uint32_t len = (std::uint32_t{in[0]} << 24) | (in[1] << 16) | (in[2] << 8) | in[3];
        tls_read(server.session, in.data() + 4, len);
        ok(recv_key.open_detached(std::span(in).subspan(20, len - 16), plain,
                                  std::span<const std::uint8_t, 16>(in.data() + 4, 16)));
      }
    });
    for (int i = 0; i < kFramesPerIteration; ++i) {
      const std::uint32_t len = 16 + kFrame;
      frame[0] = static_cast<std::uint8_t>(len >> 24);
      frame[1] = static_cast<std::uint8_t>(len >> 16);
      frame[2] = static_cast<std::uint8_t>(len >> 8);
      frame[3] = static_cast<std::uint8_t>(len);
      // Seals straight into the frame behind the prefix and tag, so the whole frame goes out from
      // one buffer.
      ok(send_key.seal_detached(payload, std::span(frame).subspan(20), std::span<std::uint8_t, 16>(frame.data() + 4, 16)));
      tls_write(client.session, frame.data(), frame.size());
    }
    // The receiver uses the shared buffers, key and session by reference, so it must end before
    // the next round starts another.
    receiver.join();
  }
  state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<std::int64_t>(kFrame));
}
BENCHMARK(BM_TcpTls13Bulk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
