/*
 * Checks the queue between file-operation producers and the stream writer: how much it admits,
 * what it gives back when a writer stops midway, and how it ends once closed. Upload chunks with
 * increasing offsets stand for the messages, so a list of offsets shows both order and loss. The
 * writer's side runs as a coroutine on a local io_context, which the test drives by hand.
 */
#include "../src/file_op_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kestrova::viewer_core {
namespace {

namespace asio = boost::asio;
using FSC = proto::FileStreamClient;

// The offset serves as the message's identity and size sets the payload length; the transfer id is
// the same throughout.
FSC chunk(std::uint64_t offset, std::size_t size) { return FSC::UploadChunk{1, offset, proto::Bytes(size, 1)}; }

std::vector<std::uint64_t> offsets(const std::vector<FSC>& ms) {
  std::vector<std::uint64_t> out;
  for (const auto& m : ms) out.push_back(std::get<FSC::UploadChunk>(static_cast<const FSC::variant&>(m)).offset);
  return out;
}

TEST(FileOpBridge, BoundedByCountAndByBytes) {
  struct Row {
    const char* name;
    std::size_t size;    // of each chunk
    std::size_t admits;  // chunks let in before the bridge is full
  };
  // Room is asked for before each push, without regard to the size of what comes next. A single 16
  // MiB chunk therefore enters an empty bridge and fills it, while 1 MiB chunks stop after the
  // fourth.
  const std::vector<Row> rows = {
      {"small messages hit the count", 10, 128},
      {"1 MiB chunks hit the bytes", 1024 * 1024, 4},
      {"one chunk larger than the bound still passes", 16 * 1024 * 1024, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = FileOpBridge::make();
    // Counts the pushes and also supplies the offsets; the loop's cap of 1000 ends the test with a
    // mismatch if the bridge never reports itself full.
    std::size_t n = 0;
    while (tx.has_room() && n < 1000) tx.push(chunk(n++, row.size));
    EXPECT_EQ(n, row.admits);
  }
}

// The writer's message stays in the bridge until written; taking back returns it first.
TEST(FileOpBridge, TakeBackReturnsWhatWasNotWrittenInOrder) {
  asio::io_context io;
  auto bridge = FileOpBridge::make();
  auto& tx = bridge.first;
  auto& rx = bridge.second;
  for (std::uint64_t i = 0; i < 5; ++i) tx.push(chunk(i, 8));
  FileOpBridge::InFlight held;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    (void)co_await rx.next();
    rx.written();  // offset 0 is sent
    held = co_await rx.next();  // offset 1 is being sent
  }, asio::detached);
  io.run();
  ASSERT_TRUE(held);
  // Offset 1 is expected although held still refers to it, because it was handed out but never
  // reported as written.
  EXPECT_EQ(offsets(tx.take_back()), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(tx.take_back().empty());
  // The writer gets nothing more, and its late report changes nothing.
  rx.written();
  // A context that ran out of work counts as stopped, and without the restart the second run would
  // return at once and leave ended false.
  io.restart();
  bool ended = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { ended = !(co_await rx.next()); }, asio::detached);
  io.run();
  EXPECT_TRUE(ended);
}

TEST(FileOpBridge, AClosedBridgeIsDrainedThenEnds) {
  asio::io_context io;
  auto bridge = FileOpBridge::make();
  auto& tx = bridge.first;
  auto& rx = bridge.second;
  tx.push(chunk(0, 8));
  tx.push(chunk(1, 8));
  // Closing comes before the writer starts, so both chunks are delivered from a bridge that is
  // already closed.
  tx.close();
  std::vector<std::uint64_t> sent;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (auto e = co_await rx.next()) {
      sent.push_back(std::get<FSC::UploadChunk>(static_cast<const FSC::variant&>(e->message)).offset);
      rx.written();
    }
  }, asio::detached);
  io.run();
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(tx.take_back().empty());
}

}  // namespace
}  // namespace kestrova::viewer_core
