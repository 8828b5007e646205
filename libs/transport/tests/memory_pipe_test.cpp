/*
 * Exercises the in-memory pipe itself: order and back-pressure with a tiny buffer, and how each
 * way of ending one half looks from the other. Where one side must be caught while suspended, the
 * test spawns it and calls poll(), which runs whatever is ready and then returns, leaving the
 * coroutine asleep. The other half then acts, and a further run or poll lets the sleeper finish.
 */
#include "kestrova/transport/testing/memory_pipe.hpp"

#include "run_coro.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kestrova::transport {
namespace {
namespace asio = boost::asio;
using test::run;

std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>(i * 7 + 1);
  return v;
}

// Writes larger than the buffer wait for the reader, and bytes arrive in order
// whatever the read sizes.
TEST(MemoryPipe, BackpressureKeepsOrder) {
  asio::io_context io;
  // Of the 1000 bytes, 8 go into the ring and 992 stay parked with the suspended writer.
  auto pipe = testing::make_memory_pipe(io.get_executor(), 8);
  const auto data = pattern(1000);
  bool write_done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto r = co_await pipe.send->write_all(data);
    EXPECT_TRUE(r);
    write_done = true;
  }, asio::detached);
  io.poll();
  EXPECT_FALSE(write_done) << "write of 1000 bytes finished into an 8-byte buffer";

  std::vector<std::byte> got(data.size());
  std::size_t off = 0;
  // The sizes add up to 1000 and cross the edge between ring and parked bytes: after 3 and 1, the
  // read of 100 takes the last 4 from the ring and 96 from the writer. The final 396 empty the
  // parked data and wake the writer.
  for (std::size_t chunk : {3u, 1u, 100u, 500u, 396u}) {
    auto r = run(io, pipe.recv->read_exact(std::span(got).subspan(off, chunk)));
    ASSERT_TRUE(r) << r.error().chain();
    off += chunk;
  }
  EXPECT_TRUE(write_done);
  EXPECT_EQ(got, data);
}

// Three bytes are buffered before the ending. After a finish they are still delivered and counted,
// hence "3 of 8"; a reset discards them, and the error carries its code instead.
TEST(MemoryPipe, EndingsAsSeenByTheReader) {
  struct Row {
    const char* name;
    void (*end)(SendStream&, asio::io_context&);
    const char* text;
    StreamError code;
  } rows[] = {
      {"finish", [](SendStream& s, asio::io_context& io) { EXPECT_TRUE(run(io, s.finish())); },
       "stream finished early after 3 of 8 bytes", StreamError::FinishedEarly},
      {"reset", [](SendStream& s, asio::io_context&) { s.reset(7); },
       "stream reset by peer (code 7)", StreamError::Reset},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context io;
    auto pipe = testing::make_memory_pipe(io.get_executor());
    const auto three = pattern(3);
    ASSERT_TRUE(run(io, pipe.send->write_all(three)));
    row.end(*pipe.send, io);
    std::vector<std::byte> buf(8);
    auto r = run(io, pipe.recv->read_exact(buf));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), row.text);
    EXPECT_TRUE(r.error().is(row.code));
  }
}

// A reader already waiting is woken by the ending, not only by data.
TEST(MemoryPipe, WaitingReaderSeesFinish) {
  asio::io_context io;
  auto pipe = testing::make_memory_pipe(io.get_executor());
  std::vector<std::byte> buf(4);
  std::optional<Result<void>> read;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    read = co_await pipe.recv->read_exact(buf);
  }, asio::detached);
  io.poll();
  EXPECT_FALSE(read);
  // This is reset() of the unique_ptr, not the stream's reset(code), which would give
  // StreamError::Reset.
  pipe.send.reset();  // dropping the send half finishes it
  // poll() returns at once on a stopped context, so it is restarted first.
  io.restart();
  io.poll();
  ASSERT_TRUE(read);
  ASSERT_FALSE(*read);
  EXPECT_TRUE(read->error().is(StreamError::FinishedEarly));
}

TEST(MemoryPipe, StoppedReaderFailsWaitingWriter) {
  asio::io_context io;
  // Four bytes fit and twelve stay parked, so the writer is certain to be asleep when stop()
  // comes.
  auto pipe = testing::make_memory_pipe(io.get_executor(), 4);
  std::optional<Result<void>> write;
  const auto data = pattern(16);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    write = co_await pipe.send->write_all(data);
  }, asio::detached);
  io.poll();
  EXPECT_FALSE(write);
  pipe.recv->stop(3);
  io.restart();
  io.poll();
  ASSERT_TRUE(write);
  ASSERT_FALSE(*write);
  EXPECT_EQ(write->error().chain(), "stream stopped by peer (code 3)");
  EXPECT_TRUE(write->error().is(StreamError::Reset));
}

}  // namespace
}  // namespace kestrova::transport
