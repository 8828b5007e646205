// The file-op tasks over an in-memory stream: the reader's size limit and what it
// drops, the writer's drain.
#include "../src/stream_tasks.hpp"

#include "kestrova/proto/json.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace kestrova::viewer_core {
namespace {

namespace asio = boost::asio;

// Each call builds an equal key from the same raw bytes, so the two ends of a stream can each make
// their own and still open each other's frames.
e2e_crypto::AeadKey key() {
  std::array<std::uint8_t, 32> raw{};
  raw[0] = 7;
  return e2e_crypto::AeadKey::from_raw(raw).value();
}

// The object itself takes 29 characters and the rest is trailing spaces, which JSON allows, so the
// text has an exact size and still parses. A `total` below 29 would cut the object short.
std::string pressure_padded_to(std::size_t total) {
  std::string text = R"({"kind":"Pressure","level":1})";
  text.resize(total, ' ');
  return text;
}

// Sends `texts` as sealed frames, then finishes the stream; returns the events.
std::vector<ViewerEvent> read_all(const std::vector<std::string>& texts) {
  asio::io_context io;
  auto pipe = transport::testing::make_memory_pipe(io.get_executor(), 1 << 20);
  std::vector<ViewerEvent> events;
  SinkSet sinks(make_event_sink([&](ViewerEvent e) { events.push_back(std::move(e)); }),
                make_video_sink([](VideoChunk) {}));
  asio::co_spawn(io, file_op_reader(std::move(pipe.recv), key(), sinks), asio::detached);
  // The lambda owns the sending end and refers to `texts` in the caller, which stays valid because
  // `io.run()` below finishes before `read_all` returns.
  asio::co_spawn(io, [&, send = std::move(pipe.send)]() mutable -> asio::awaitable<void> {
    auto k = key();
    for (const auto& t : texts) {
      // A sender is made for each message, but all of them work on the one key object declared
      // outside the loop.
      auto sent = co_await transport::EncryptedSender(k, *send).send(
          std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
      if (!sent) break;  // the reader has gone
    }
    (void)co_await send->finish();
  }, asio::detached);
  io.run();
  return events;
}

// Only the first message gives an event. The one a byte too long ends the reading, so the valid
// level 3 message behind it never shows up; had it merely been skipped, there would be two events.
TEST(FileOpReader, TakesAMessageAtTheLimitAndEndsAtOneByteMore) {
  const auto events = read_all({pressure_padded_to(kFileOpMessageMax), pressure_padded_to(kFileOpMessageMax + 1),
                                R"({"kind":"Pressure","level":3})"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ViewerEvent(ViewerEvent::FileTransferPressure{1}));
}

// Unlike an oversized message, these four cost only themselves: the level 2 message after them is
// still read.
TEST(FileOpReader, DropsOnlyWhatItCannotRead) {
  const auto events = read_all({
      R"({"kind":"Hello"})",
      R"({"kind":"Mystery","x":1})",
      R"({"kind":"Response","resp":{"request_id":1,"result":{"kind":"NewThing"}}})",
      "not json",
      R"({"kind":"Pressure","level":2})",
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ViewerEvent(ViewerEvent::FileTransferPressure{2}));
}

// A clean end closes the bridge while it still holds messages: the writer sends every one
// of them, in order, before it ends the stream.
TEST(FileOpWriter, SendsWhatTheClosedBridgeHoldsThenEndsTheStream) {
  asio::io_context io;
  auto pipe = transport::testing::make_memory_pipe(io.get_executor(), 1 << 20);
  auto bridge = FileOpBridge::make();
  for (std::uint64_t i = 0; i < 20; ++i) bridge.first.push(proto::FileStreamClient::DownloadCredit{i, 1});
  // Closed before the writer is even spawned, so all 20 messages have to come out of a bridge that
  // is already shut.
  bridge.first.close();
  // Stays empty if the writer never completes, which the test tells apart from a writer that ended
  // with an error.
  std::optional<Result<void>> ended;
  asio::co_spawn(io, file_op_writer(std::move(bridge.second), std::move(pipe.send), key()),
                 [&](std::exception_ptr, Result<void> r) { ended = std::move(r); });
  std::vector<std::uint64_t> ids;
  bool finished = false;
  asio::co_spawn(io, [&, recv = std::move(pipe.recv)]() mutable -> asio::awaitable<void> {
    auto k = key();
    for (;;) {
      auto m = co_await transport::EncryptedReceiver(k, *recv).recv_json_with_max<proto::FileStreamClient>(1024);
      if (!m) {
        // The loop has no other way out than a failed receive. `FinishedEarly` is how the end of
        // the stream shows when a message was expected, so any other error leaves `finished`
        // false.
        finished = m.error().is(transport::StreamError::FinishedEarly);
        co_return;
      }
      // `std::get` needs the variant base, hence the cast; it throws if a message is not a
      // `DownloadCredit`.
      ids.push_back(std::get<proto::FileStreamClient::DownloadCredit>(static_cast<proto::FileStreamClient::variant&>(*m)).transfer_id);
    }
  }, asio::detached);
  io.run();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended) << ended->error().chain();
  std::vector<std::uint64_t> want(20);
  for (std::uint64_t i = 0; i < 20; ++i) want[i] = i;
  EXPECT_EQ(ids, want);
  EXPECT_TRUE(finished);
  // Nothing may be left for the bridge's owner to take back once the writer has sent it all.
  EXPECT_TRUE(bridge.first.take_back().empty());
}

}  // namespace
}  // namespace kestrova::viewer_core
