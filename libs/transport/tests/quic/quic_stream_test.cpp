// QUIC streams as the stream halves the framing and encrypted halves run on: the
// session's three streams end to end, finish told apart from reset, backpressure.

#include "quic_test_support.hpp"

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kestrova::transport::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using e2e_crypto::AeadKey;

constexpr std::uint64_t kLargestFrame = 16 * 1024 * 1024 + 16;

AeadKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, e2e_crypto::KEY_LEN> raw;
  raw.fill(fill);
  return AeadKey::from_raw(raw).value();
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return out;
}

// One direction of one stream: `count` encrypted frames of the given sizes.
awaitable<void> send_frames(SendStream& stream, AeadKey& key, std::vector<std::size_t> sizes) {
  EncryptedSender sender(key, stream);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    expect_ok(co_await sender.send(pattern(sizes[i], static_cast<std::uint8_t>(i))), "encrypted send");
}

awaitable<void> recv_frames(RecvStream& stream, AeadKey& key, std::vector<std::size_t> sizes) {
  EncryptedReceiver receiver(key, stream);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto got = expect_ok(co_await receiver.recv(kLargestFrame), "encrypted recv");
    EXPECT_EQ(got.size(), sizes[i]);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern(sizes[i], static_cast<std::uint8_t>(i)).begin()))
        << "frame " << i;
  }
}

// The session's three streams, each carrying traffic both ways at once: the plain JSON
// join exchange on the first, then encrypted frames up to the largest a host may send.
TEST(QuicStreams, ThreeStreamsCarryJsonAndEncryptedFramesBothWays) {
  run_async(
      []() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto viewer = make_endpoint(ex);
        auto host = make_endpoint(ex);
        auto pair = co_await connect_pair(viewer, host);

        // The plain exchange opens the first stream; the peer sees it once bytes arrive.
        auto primary = expect_ok(co_await pair.client.open_bi(), "open primary");
        proto::ClientHello hello = proto::client_hello::JoinViewer{};
        expect_ok(co_await send_json(*primary.send, hello), "send ClientHello");
        auto primary_far = expect_ok(co_await pair.server.accept_bi(), "accept primary");
        auto got_hello = expect_ok(co_await recv_json<proto::ClientHello>(*primary_far.recv, 65536), "recv ClientHello");
        EXPECT_EQ(got_hello, hello);
        proto::RelayHello answer = proto::relay_hello::WaitingForViewer{};
        expect_ok(co_await send_json(*primary_far.send, answer), "send RelayHello");
        auto got_answer = expect_ok(co_await recv_json<proto::RelayHello>(*primary.recv, 65536), "recv RelayHello");
        EXPECT_EQ(got_answer, answer);

        auto fileop = expect_ok(co_await pair.client.open_bi(), "open file-op");
        expect_ok(co_await send_framed(*fileop.send, pattern(1, 0)), "file-op hello");
        auto audio = expect_ok(co_await pair.client.open_bi(), "open audio");
        expect_ok(co_await send_framed(*audio.send, pattern(1, 0)), "audio wake");
        auto fileop_far = expect_ok(co_await pair.server.accept_bi(), "accept file-op");
        auto audio_far = expect_ok(co_await pair.server.accept_bi(), "accept audio");
        for (auto* recv : {fileop_far.recv.get(), audio_far.recv.get()})
          expect_ok(co_await recv_framed(*recv, 16), "first frame");

        const std::vector<std::size_t> big = {0, 1, 65536, kLargestFrame, 1000};
        const std::vector<std::size_t> small = {17, 4096, 1 << 20, 3};
        AeadKey v2h[3] = {key_from(1), key_from(2), key_from(3)};
        AeadKey v2h_far[3] = {key_from(1), key_from(2), key_from(3)};
        AeadKey h2v[3] = {key_from(4), key_from(5), key_from(6)};
        AeadKey h2v_far[3] = {key_from(4), key_from(5), key_from(6)};
        co_await (send_frames(*primary.send, v2h[0], small) && recv_frames(*primary_far.recv, v2h_far[0], small) &&
                  send_frames(*primary_far.send, h2v[0], big) && recv_frames(*primary.recv, h2v_far[0], big) &&
                  send_frames(*fileop.send, v2h[1], big) && recv_frames(*fileop_far.recv, v2h_far[1], big) &&
                  send_frames(*fileop_far.send, h2v[1], small) && recv_frames(*fileop.recv, h2v_far[1], small) &&
                  send_frames(*audio.send, v2h[2], small) && recv_frames(*audio_far.recv, v2h_far[2], small) &&
                  send_frames(*audio_far.send, h2v[2], small) && recv_frames(*audio.recv, h2v_far[2], small));
      },
      60s);
}

// Streams are accepted in the order the peer opened them, even when a later one's bytes
// arrive first (a higher priority, or a loss, can send them ahead).
TEST(QuicStreams, StreamsAreAcceptedInTheOrderOpened) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);

    auto first = expect_ok(co_await pair.client.open_bi(SendPriority::Bulk), "open first");
    auto second = expect_ok(co_await pair.client.open_bi(), "open second");
    expect_ok(co_await send_framed(*second.send, pattern(1, 2)), "second's frame");
    co_await sleep_for(50ms);  // time enough for it to reach the peer alone
    expect_ok(co_await send_framed(*first.send, pattern(1, 1)), "first's frame");
    for (std::uint8_t seed : {1, 2}) {
      auto far = expect_ok(co_await pair.server.accept_bi(), "accept");
      auto got = expect_ok(co_await recv_framed(*far.recv, 16), "first frame");
      EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), pattern(1, seed));
    }
  });
}

// The first byte of each accepted stream, or nothing when no stream comes within 10 s.
awaitable<std::optional<std::uint8_t>> accept_and_read_first(const QuicConnection& conn) {
  auto far = co_await within(conn.accept_bi(), 10s);
  if (!far) co_return std::nullopt;
  auto stream = expect_ok(std::move(*far), "accept");
  auto got = expect_ok(co_await recv_framed(*stream.recv, 16), "first frame");
  co_return got.empty() ? std::nullopt : std::optional<std::uint8_t>(got[0]);
}

// Opening a stream implicitly opens every lower-numbered one, but the library reports a
// stream only when its first frame arrives: a number the peer never uses must not hold up
// the streams after it, and it is still accepted should it carry bytes later.
TEST(QuicStreams, ANumberThePeerSkipsHoldsUpNothing) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);

    auto first = expect_ok(co_await pair.client.open_bi(), "open first");
    auto skipped = expect_ok(co_await pair.client.open_bi(), "open second");
    auto third = expect_ok(co_await pair.client.open_bi(), "open third");
    expect_ok(co_await send_framed(*first.send, pattern(1, 1)), "first's frame");
    expect_ok(co_await send_framed(*third.send, pattern(1, 3)), "third's frame");
    const auto a1 = co_await accept_and_read_first(pair.server);
    const auto a2 = co_await accept_and_read_first(pair.server);
    EXPECT_EQ(a1, pattern(1, 1)[0]);
    EXPECT_EQ(a2, pattern(1, 3)[0]) << "the stream after the skipped number was never accepted";

    expect_ok(co_await send_framed(*skipped.send, pattern(1, 2)), "the skipped one's frame, late");
    EXPECT_EQ(co_await accept_and_read_first(pair.server), pattern(1, 2)[0]);
  });
}

// A stream reset before its first byte never gets an open report from the library, only
// the reset: it is accepted in its place, reading as reset, and the ones after it follow.
TEST(QuicStreams, AStreamResetBeforeItsFirstByteIsAcceptedInItsPlace) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);

    auto first = expect_ok(co_await pair.client.open_bi(), "open first");
    auto reset = expect_ok(co_await pair.client.open_bi(), "open second");
    auto third = expect_ok(co_await pair.client.open_bi(), "open third");
    expect_ok(co_await send_framed(*first.send, pattern(1, 1)), "first's frame");
    reset.send->reset(7);
    co_await sleep_for(20ms);  // the reset goes out ahead of the third stream's bytes
    expect_ok(co_await send_framed(*third.send, pattern(1, 3)), "third's frame");

    EXPECT_EQ(co_await accept_and_read_first(pair.server), pattern(1, 1)[0]);
    auto far_reset = co_await within(pair.server.accept_bi(), 10s);
    if (!far_reset) {
      ADD_FAILURE() << "the stream after the reset one was never accepted";
      co_return;
    }
    auto stream = expect_ok(std::move(*far_reset), "accept the reset stream");
    std::array<std::byte, 4> buf;
    auto read = co_await stream.recv->read_exact(buf);
    EXPECT_TRUE(fails_with(read, StreamError::Reset));
    if (!read) {
      EXPECT_TRUE(read.error().mentions("code 7")) << read.error().chain();
    }
    EXPECT_FALSE(co_await stream.send->write_all(std::as_bytes(std::span("x", 1))));
    EXPECT_EQ(co_await accept_and_read_first(pair.server), pattern(1, 3)[0]);
  });
}

// A hostile peer opens streams it never lets us accept and ends each at once. The
// library hands the stream numbers of both kinds back to the peer, so only we can bound
// the records they leave: a stream that ended before it was accepted is forgotten, and
// streams reset before their first byte (which keep their place) close the connection
// once more of them wait than the stream credit allows.
TEST(QuicStreams, APeerEndingUnacceptedStreamsLeavesAtMostTheStreamCredit) {
  static constexpr std::size_t kCredit = 100;  // what every connection grants
  static constexpr int kStreams = 2000;
  struct Row {
    const char* name;
    // Ends the stream; the peer keeps what it returns until the flood is over.
    std::function<awaitable<std::unique_ptr<QuicRecvStream>>(BiStream&)> end;
    bool closes;
  };
  const Row rows[] = {
      {"one byte, finish and stop",
       [](BiStream& s) -> awaitable<std::unique_ptr<QuicRecvStream>> {
         expect_ok(co_await s.send->write_all(std::as_bytes(std::span("x", 1))), "write");
         s.recv->stop(9);
         co_return nullptr;  // dropping the send half finishes it
       },
       false},
      {"reset before its first byte",
       [](BiStream& s) -> awaitable<std::unique_ptr<QuicRecvStream>> {
         s.send->reset(7);
         co_return std::move(s.recv);  // kept, so no STOP_SENDING opens it on the far side
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_async(
        [&row]() -> awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto viewer = make_endpoint(ex);
          auto peer = make_endpoint(ex);
          auto pair = co_await connect_pair(peer, viewer);
          std::vector<std::unique_ptr<QuicRecvStream>> kept;
          std::size_t most_held = 0;
          int opened = 0;
          for (; opened < kStreams; ++opened) {
            auto s = co_await within(pair.client.open_bi(), 10s);
            if (!s) {
              ADD_FAILURE() << "no stream credit after " << opened << " streams";
              break;
            }
            if (!*s) break;  // the viewer closed the connection
            BiStream stream = std::move(**s);
            kept.push_back(co_await row.end(stream));
            most_held = std::max(most_held, pair.server.held_streams());
          }
          if (row.closes) {
            EXPECT_LT(opened, kStreams);
            const auto ended = co_await within(pair.server.closed(), 10s);
            EXPECT_TRUE(ended) << "the viewer never closed the connection";
            const std::string why = "peer left more than 100 streams waiting to be accepted";
            const auto seen = co_await within(pair.client.closed(), 10s);
            EXPECT_EQ(seen && *seen ? (*seen)->display() : "not closed",
                      "closed by peer (transport error 0x4): " + why);
            EXPECT_EQ(pair.server.close_reason().value_or(ConnectionClose{}).display(),
                      "closed locally (transport error 0x4): " + why);
          } else {
            EXPECT_EQ(opened, kStreams);
            EXPECT_LE(most_held, kCredit);
            for (int i = 0; i < 500 && pair.server.held_streams() > 0; ++i) co_await sleep_for(10ms);
            if (pair.server.held_streams() != 0) {
              ADD_FAILURE() << pair.server.held_streams() << " ended streams left behind";
              co_return;
            }
            // The connection still serves: the next stream is the first accepted.
            auto next = expect_ok(co_await pair.client.open_bi(), "open after the flood");
            expect_ok(co_await send_framed(*next.send, pattern(1, 5)), "frame after the flood");
            EXPECT_EQ(co_await accept_and_read_first(pair.server), pattern(1, 5)[0]);
          }
          EXPECT_LE(std::max(most_held, pair.server.held_streams()), kCredit);
        },
        120s);  // thousands of streams take a while under a sanitizer on a loaded machine
  }
}

// A reader learns whether the writer finished cleanly, reset, or stopped reading.
TEST(QuicStreams, FinishIsToldApartFromReset) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = make_endpoint(ex);
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);
    std::array<std::byte, 8> buf;

    auto finished = expect_ok(co_await pair.client.open_bi(), "open");
    expect_ok(co_await finished.send->write_all(std::as_bytes(std::span("abc", 3))), "write");
    expect_ok(co_await finished.send->finish(), "finish");
    auto far = expect_ok(co_await pair.server.accept_bi(), "accept");
    auto short_read = co_await far.recv->read_exact(buf);
    EXPECT_TRUE(fails_with(short_read, StreamError::FinishedEarly));
    if (!short_read) {
      EXPECT_EQ(short_read.error().chain(), finished_early(3, 8).chain());
    }

    auto reset = expect_ok(co_await pair.client.open_bi(), "open");
    expect_ok(co_await reset.send->write_all(std::as_bytes(std::span("abc", 3))), "write");
    auto far_reset = expect_ok(co_await pair.server.accept_bi(), "accept");
    reset.send->reset(7);
    auto after_reset = co_await far_reset.recv->read_exact(buf);
    EXPECT_TRUE(fails_with(after_reset, StreamError::Reset));
    if (!after_reset) {
      EXPECT_TRUE(after_reset.error().mentions("code 7")) << after_reset.error().chain();
    }

    // The reader stops: the writer's next write fails as reset.
    auto stopped = expect_ok(co_await pair.client.open_bi(), "open");
    expect_ok(co_await stopped.send->write_all(std::as_bytes(std::span("x", 1))), "write");
    auto far_stopped = expect_ok(co_await pair.server.accept_bi(), "accept");
    far_stopped.recv->stop(9);
    Result<void> write = Result<void>();
    for (int i = 0; i < 200 && write; ++i) {
      co_await sleep_for(5ms);
      write = co_await stopped.send->write_all(std::as_bytes(std::span("y", 1)));
    }
    EXPECT_TRUE(fails_with(write, StreamError::Reset));
  });
}

// A writer whose peer does not read waits once the peer's window and the send buffer are
// full, and finishes as soon as the reader catches up.
TEST(QuicStreams, WriterWaitsForSlowReader) {
  run_async(
      []() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto a = make_endpoint(ex);
        auto b = make_endpoint(ex);
        auto pair = co_await connect_pair(a, b);
        const auto data = pattern(48 * 1024 * 1024, 1);
        auto out = expect_ok(co_await pair.client.open_bi(), "open");
        bool written = false;

        auto writer = [&]() -> awaitable<void> {
          expect_ok(co_await out.send->write_all(std::as_bytes(std::span(data))), "write_all");
          written = true;
          expect_ok(co_await out.send->finish(), "finish");
        };
        auto reader = [&]() -> awaitable<void> {
          auto far = expect_ok(co_await pair.server.accept_bi(), "accept");
          co_await sleep_for(300ms);
          EXPECT_FALSE(written) << "48 MiB cannot fit in the peer's window and the send buffer";
          std::vector<std::uint8_t> got(data.size());
          expect_ok(co_await far.recv->read_exact(std::as_writable_bytes(std::span(got))), "read_exact");
          EXPECT_TRUE(got == data);
          std::array<std::byte, 1> more;
          EXPECT_TRUE(fails_with(co_await far.recv->read_exact(more), StreamError::FinishedEarly));
        };
        co_await (writer() && reader());
        EXPECT_TRUE(written);
      },
      30s);
}

// Parks a write on a full send buffer and stays parked: nothing on the far side reads.
awaitable<void> park_writer(std::shared_ptr<int> sentinel, bool& parked) {
  (void)sentinel;  // lives as long as this frame
  auto ex = co_await asio::this_coro::executor;
  auto a = make_endpoint(ex);
  auto b = make_endpoint(ex);
  auto pair = co_await connect_pair(a, b);
  auto out = expect_ok(co_await pair.client.open_bi(), "open");
  const auto data = pattern(32 * 1024 * 1024, 2);
  parked = true;
  (void)co_await out.send->write_all(std::as_bytes(std::span(data)));
  ADD_FAILURE() << "32 MiB cannot fit in the peer's window and the send buffer";
}

// The parked writer holds the handles that keep its own endpoint alive, and the endpoint
// holds the writer: tearing down the io_context must still free both.
TEST(QuicStreams, TeardownFreesAWriterParkedOnAFullBuffer) {
  std::weak_ptr<int> frame;
  bool parked = false;
  {
    asio::io_context ioc;
    auto sentinel = std::make_shared<int>(0);
    frame = sentinel;
    asio::co_spawn(ioc, park_writer(std::move(sentinel), parked), asio::detached);
    while (!parked && ioc.run_one_for(10s) != 0) {
    }
    ASSERT_TRUE(parked);
    ioc.poll();
    EXPECT_FALSE(frame.expired());
  }
  EXPECT_TRUE(frame.expired()) << "the parked writer's coroutine was never destroyed";
}

}  // namespace
}  // namespace kestrova::transport::test
