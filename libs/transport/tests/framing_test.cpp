/*
 * Checks the plain framing layer, a four-byte length prefix followed by the payload, over an
 * in-memory pipe. The fixture's helpers run one operation at a time to its end, so what a test
 * sends must fit the pipe before anything is received. Some tests write raw bytes, or read them,
 * on one side only, to pin down the wire format and the errors for streams that end, reset or stop
 * early.
 */
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include "run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace kestrova::transport {
namespace {
namespace asio = boost::asio;
using test::run;

// Successive bytes differ by 13 modulo 256, so data that is shifted or cut does not compare equal.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return v;
}

// The span points into a buffer reused by the next call on the same thread, so use each result
// before calling raw() again.
std::span<const std::byte> raw(std::initializer_list<std::uint8_t> bytes) {
  static thread_local std::vector<std::uint8_t> keep;
  keep.assign(bytes);
  return std::as_bytes(std::span(keep));
}

struct Framing : ::testing::Test {
  asio::io_context io;
  // 1 MiB holds all frames of the back-to-back test at once: 365795 payload bytes and six prefixes
  // of 4.
  testing::MemoryPipe pipe = testing::make_memory_pipe(io.get_executor(), 1 << 20);

  void send(std::span<const std::uint8_t> payload) {
    auto r = run(io, send_framed(*pipe.send, payload));
    ASSERT_TRUE(r) << r.error().chain();
  }
  void send_raw(std::span<const std::byte> bytes) {
    ASSERT_TRUE(run(io, pipe.send->write_all(bytes)));
  }
  void finish() { ASSERT_TRUE(run(io, pipe.send->finish())); }
  Result<ByteBuffer> recv(std::uint64_t max_len) { return run(io, recv_framed(*pipe.recv, max_len)); }
};

TEST_F(Framing, PayloadsRoundTripBackToBack) {
  // The zero sizes show that an empty payload is still a frame of its own and does not disturb the
  // one after it.
  const std::size_t sizes[] = {0, 1, 258, 65536, 0, 300000};
  for (std::size_t n : sizes) send(pattern(n));
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    auto got = recv(1 << 20);
    ASSERT_TRUE(got) << got.error().chain();
    const auto want = pattern(n);
    EXPECT_TRUE(std::equal(got->begin(), got->end(), want.begin(), want.end()));
  }
}

TEST_F(Framing, PrefixIsBigEndian) {
  // 258 is 0x0102, so the byte order is visible: 0, 0, 1, 2 here, where little-endian would give
  // 2, 1, 0, 0.
  send(pattern(258));
  std::array<std::byte, 4> prefix;
  ASSERT_TRUE(run(io, pipe.recv->read_exact(prefix)));
  EXPECT_EQ(prefix, (std::array<std::byte, 4>{std::byte{0}, std::byte{0}, std::byte{1}, std::byte{2}}));
}

TEST_F(Framing, LimitIsInclusive) {
  send(pattern(65536));
  auto at_limit = recv(65536);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 65536u);

  send(pattern(65537));
  auto over = recv(65536);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "frame exceeds max_len: 65537 > 65536");
}

// The announced length is refused before any buffer is made for it.
TEST_F(Framing, HugeAnnouncedLengthIsRefusedUpFront) {
  // Just the prefix is sent and the stream stays open, so a receiver that went on to read the
  // payload would wait instead of returning this error.
  send_raw(raw({0xff, 0xff, 0xff, 0xff}));
  auto r = recv(16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "frame exceeds max_len: 4294967295 > 16");
}

// The context in front of the stream's error names the part being read, and the counts refer to
// that part alone: the 10 of 100 leave out the four prefix bytes. The error code stays
// FinishedEarly beneath the added context.
TEST_F(Framing, StreamEndsInsideAFrame) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } rows[] = {
      {"empty stream", {}, "read length prefix: stream finished early after 0 of 4 bytes"},
      {"half a prefix", {0, 0}, "read length prefix: stream finished early after 2 of 4 bytes"},
      {"10 of 100 payload bytes", {0, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "read payload (100 bytes): stream finished early after 10 of 100 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context io;
    auto pipe = testing::make_memory_pipe(io.get_executor());
    ASSERT_TRUE(run(io, pipe.send->write_all(std::as_bytes(std::span(row.bytes)))));
    ASSERT_TRUE(run(io, pipe.send->finish()));
    auto r = run(io, recv_framed(*pipe.recv, 1000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), row.text);
    EXPECT_TRUE(r.error().is(StreamError::FinishedEarly));
  }
}

TEST_F(Framing, ResetStreamFailsTheRead) {
  // The reset comes before the read, so the failure is reported against the length prefix, the
  // first thing recv_framed asks for.
  pipe.send->reset(9);
  auto r = recv(100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "read length prefix: stream reset by peer (code 9)");
}

// The stream's own write error comes back unchanged.
TEST_F(Framing, WriteFailurePassesThrough) {
  pipe.recv->stop(4);
  auto r = run(io, send_framed(*pipe.send, pattern(10)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "stream stopped by peer (code 4)");
}

TEST_F(Framing, PayloadBeyondPrefixRangeIsRefusedUnwritten) {
  // Only the length is looked at before the refusal; the bytes are never read.
  const std::uint8_t byte = 0;
  // 2^32 is one more than the largest length four prefix bytes can hold, 4294967295. The shift is
  // done in size_t because an int is too narrow for it.
  const std::span<const std::uint8_t> too_big(&byte, std::size_t{1} << 32);
  auto r = run(io, send_framed(*pipe.send, too_big));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "frame too large: 4294967296");
  // Without the finish, the read that follows would wait for bytes that do not come.
  finish();
  EXPECT_FALSE(recv(100));  // nothing was written before the finish
}

}  // namespace
}  // namespace kestrova::transport
