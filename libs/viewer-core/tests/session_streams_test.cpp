// The audio and file-operation streams of a session, end to end.
#include "session_fixture.hpp"

#include "kestrova/proto/json.hpp"
#include "kestrova/viewer_core/host_frame_header.hpp"
#include "kestrova/viewer_core/log.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

namespace kestrova::viewer_core::testing {
namespace {

using FSS = proto::FileStreamServer;
using FSC = proto::FileStreamClient;

class StreamsTest : public SessionTest {
 protected:
  // Pairs and waits until the host has both extra streams.
  asio::awaitable<bool> pair() {
    if (!co_await start_host()) co_return false;
    start_viewer(code_auth());
    if (!co_await host->wait_paired()) co_return false;
    co_return co_await host->wait_until([&] { return host->audio_wake().has_value(); }, 5s);
  }

  // The file-op events (results, acks, chunks, pressure), in order.
  std::vector<ViewerEvent> file_events() const {
    std::vector<ViewerEvent> out;
    for (const auto& e : rec.events) {
      if (e.value.index() >= 14 && e.value.index() <= 17) out.push_back(e);
    }
    return out;
  }

  std::vector<ViewerEvent> events_of_kind(std::size_t index) const {
    std::vector<ViewerEvent> out;
    for (const auto& e : rec.events) {
      if (e.value.index() == index) out.push_back(e);
    }
    return out;
  }
};

TEST_F(StreamsTest, AudioFramesBecomeEventsAndAnOversizeOneEndsOnlyAudio) {
  const std::vector<std::uint8_t> none, one(1, 9), biggest(65520, 3), too_big(65521, 4);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    EXPECT_TRUE(co_await host->send_audio(0, 1, none));                      // header alone: nothing
    EXPECT_TRUE(co_await host->send_audio(0, 2, one));                       // 17 bytes
    EXPECT_TRUE(co_await host->send_audio(host_flag::AUDIO_DATA, 3, one));  // flags do not matter
    EXPECT_TRUE(co_await host->send_audio(0, 4, biggest));                   // 65,536 bytes of plaintext
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::Audio>() == 3; }, 5s));
    EXPECT_TRUE(co_await host->send_audio(0, 5, too_big));  // ends the audio task only
    EXPECT_TRUE(co_await host->send_audio(0, 6, one));
    EXPECT_TRUE(co_await host->send_video({.count = 3, .size = 10}));
    input_tx->send(proto::InputEvent::TypeChar{"x"});
    EXPECT_TRUE(co_await wait_for([&] { return rec.chunks.size() == 3; }, 5s));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 1; }, 5s));
  });
  std::vector<ViewerEvent::Audio> audio;
  for (const auto& e : rec.events) {
    if (e.is<ViewerEvent::Audio>()) audio.push_back(e.as<ViewerEvent::Audio>());
  }
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio[0], (ViewerEvent::Audio{{9}, 2}));
  EXPECT_EQ(audio[1], (ViewerEvent::Audio{{9}, 3}));
  EXPECT_EQ(audio[2].pts_us, 4u);
  EXPECT_EQ(audio[2].data.size(), 65520u);
  EXPECT_FALSE(result.has_value()) << "the session goes on";
}

TEST_F(StreamsTest, FileMessagesMakeTheirRoundTrips) {
  const FSC request = FSC::Request{{7, proto::FileOp::GetHomeDir{}}};
  const FSC upload = FSC::UploadChunk{3, 0, {1, 2, 3}};
  const std::vector<FSS> answers = {
      FSS::Hello{},
      FSS::Response{{7, proto::FileOpResult::GetHomeDir{"/home/u"}}},
      FSS::UploadAck{3, 3},
      FSS::DownloadChunk{4, 0, {1, 2}, false},
      FSS::DownloadChunk{4, 2, {3}, true},
      FSS::Pressure{2},
  };
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    file_tx->send(request);
    file_tx->send(upload);
    EXPECT_TRUE(co_await host->wait_until([&] { return host->file_ops().size() == 2; }, 5s));
    for (const auto& a : answers) EXPECT_TRUE(co_await host->send_file_op(a));
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::FileTransferPressure>() == 1; }, 5s));
  });
  ASSERT_EQ(host->file_ops().size(), 2u);
  // The Hello went out with counter 0; the writer carries on from 1.
  EXPECT_EQ(host->file_ops()[0].counter, 1u);
  EXPECT_EQ(host->file_ops()[0].message, request);
  EXPECT_EQ(host->file_ops()[1].counter, 2u);
  EXPECT_EQ(host->file_ops()[1].message, upload);

  const std::vector<ViewerEvent> want = {
      ViewerEvent::FileOpResponse{{7, proto::FileOpResult::GetHomeDir{"/home/u"}}},
      ViewerEvent::FileTransferAck{3, 3},
      ViewerEvent::FileTransferChunk{{1, 2}, 4, 0, false},
      ViewerEvent::FileTransferChunk{{3}, 4, 2, true},
      ViewerEvent::FileTransferPressure{2},
  };
  EXPECT_EQ(file_events(), want);
}

// The host sends no more than the credit allows: the first grant's chunks all come
// before the pressure report, the rest after the second grant.
TEST_F(StreamsTest, CreditPacedDownloadChunksKeepOrderBytesOffsetsAndEof) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    host->serve_download({.transfer_id = 9, .size = 300000, .chunk = 65536, .report_pressure = true});
    file_tx->send(FSC::DownloadCredit{9, 100000});
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::FileTransferPressure>() == 1; }, 5s));
    file_tx->send(FSC::DownloadCredit{8, 5000});  // not a download the host serves
    file_tx->send(FSC::DownloadCredit{9, 1000000});
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::FileTransferChunk>() == 6; }, 5s));
  });
  auto chunk = [](std::uint64_t offset, std::size_t n, bool eof) {
    return ViewerEvent(ViewerEvent::FileTransferChunk{test_host::download_bytes(offset, n), 9, offset, eof});
  };
  const std::vector<ViewerEvent> want = {
      chunk(0, 65536, false),
      chunk(65536, 34464, false),
      ViewerEvent::FileTransferPressure{255},
      ViewerEvent::FileTransferPressure{0},
      chunk(100000, 65536, false),
      chunk(165536, 65536, false),
      chunk(231072, 65536, false),
      chunk(296608, 3392, true),
  };
  EXPECT_EQ(file_events(), want);
}

TEST_F(StreamsTest, AnUnknownEnvelopeKindIsDroppedWithAWarn) {
  auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  warnings->set_level(spdlog::level::warn);
  auto& sinks = logger().sinks();
  sinks.push_back(warnings);
  const std::string mystery = R"({"kind":"Mystery","x":1})";
  const FSS pressure = FSS::Pressure{4};
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    const std::span text(reinterpret_cast<const std::uint8_t*>(mystery.data()), mystery.size());
    EXPECT_TRUE(co_await host->send_file_op_plaintext(text));
    EXPECT_TRUE(co_await host->send_file_op(pressure));
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::FileTransferPressure>() == 1; }, 5s));
  });
  sinks.erase(std::find(sinks.begin(), sinks.end(), warnings));
  EXPECT_EQ(file_events(), std::vector<ViewerEvent>{ViewerEvent::FileTransferPressure{4}});
  const auto lines = warnings->last_formatted();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("[warning]") != std::string::npos && l.find("dropping") != std::string::npos;
  })) << "no WARN about the dropped message";
}

// A host that stops reading file traffic holds up neither input nor the order of the
// file messages.
TEST_F(StreamsTest, ASlowHostGetsEveryFileMessageInOrderWhileInputFlows) {
  constexpr std::size_t kMessages = 500;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    host->pause_file_op_reading(true);
    for (std::size_t i = 0; i < kMessages; ++i) {
      file_tx->send(FSC::UploadChunk{1, i * 65536, proto::Bytes(65536, static_cast<std::uint8_t>(i))});
    }
    for (int i = 0; i < 20; ++i) input_tx->send(proto::InputEvent::TypeChar{"k"});
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 20; }, 5s));
    host->pause_file_op_reading(false);
    EXPECT_TRUE(co_await host->wait_until([&] { return host->file_ops().size() == kMessages; }, 20s));
  });
  ASSERT_EQ(host->file_ops().size(), kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(host->file_ops()[i].counter, i + 1);
    const auto* chunk = std::get_if<FSC::UploadChunk>(&static_cast<const FSC::variant&>(host->file_ops()[i].message));
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->offset, i * 65536);
  }
}

// 200 upload chunks, numbered by offset.
std::vector<FSC> numbered_chunks(std::size_t size) {
  std::vector<FSC> out;
  for (std::uint64_t i = 0; i < 200; ++i) out.push_back(FSC::UploadChunk{1, i, proto::Bytes(size, static_cast<std::uint8_t>(i))});
  return out;
}

class FileOpsKeptTest : public StreamsTest {
 protected:
  // What the host received after its Hello, then what is still queued: together they
  // must be the chunks sent, in order, each once.
  std::vector<std::uint64_t> delivered_then_queued() {
    std::vector<std::uint64_t> out;
    for (const auto& r : host->file_ops()) {
      if (auto* up = std::get_if<FSC::UploadChunk>(&static_cast<const FSC::variant&>(r.message))) out.push_back(up->offset);
    }
    while (auto m = file_ops->try_receive()) {
      if (auto* up = std::get_if<FSC::UploadChunk>(&static_cast<FSC::variant&>(*m))) out.push_back(up->offset);
    }
    return out;
  }
  static std::vector<std::uint64_t> all_offsets() {
    std::vector<std::uint64_t> out(200);
    for (std::uint64_t i = 0; i < 200; ++i) out[i] = i;
    return out;
  }
};

TEST_F(FileOpsKeptTest, ACleanEndSendsWhatWasTakenAndLeavesTheRestQueued) {
  timings.file_op_bridge.count = 32;
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await pair());
    host->keep_upload_bytes(false);
    for (auto& c : numbered_chunks(1024)) file_tx->send(std::move(c));
    input_tx.reset();  // the session ends while most chunks are still on their way
    EXPECT_TRUE(co_await wait_result());
    co_await host->wait_until([&] { return host->file_ops().size() + file_ops->size() == 200; }, 2s);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_GT(file_ops->size(), 0u) << "the session ended before everything was taken";
  // The relay acknowledged everything written before the connection closed; a relay
  // starved of CPU may still drop what it had not passed on yet when it sees the
  // viewer leave, so the exact count is left to the writer's own test and this checks
  // order, uniqueness and that the rest stayed queued.
  const auto got = delivered_then_queued();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) && std::adjacent_find(got.begin(), got.end()) == got.end());
  EXPECT_EQ(got.front(), 0u);
  EXPECT_EQ(got.back(), 199u);
}

// A file-op task that fails ends the attempt with its error (the session would carry no
// file operations otherwise), and what the writer never wrote is queued again.
TEST_F(FileOpsKeptTest, AFailingFileOpTaskEndsTheAttemptAndNothingTakenIsLost) {
  struct Row {
    const char* name;
    bool reset;  // else the host only stops reading
    const char* error;
  };
  const std::vector<Row> rows = {
      {"host stops reading: the writer fails", false, "file-op stream send"},
      {"host resets the stream: the reader fails", true, "file-op stream receive"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay.reset();
    host.reset();
    SetUp();
    rec = {};
    result.reset();
    run([&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await pair());
      if (row.reset) {
        host->reset_file_op_stream();
      } else {
        host->stop_file_op_reading();
      }
      // The relay learns of the stop when it next forwards something and then stops the
      // viewer's stream, which the viewer notices at its next write: these two messages
      // count as written and are lost with the stream.
      for (int i = 0; i < 2; ++i) {
        file_tx->send(FSC::DownloadCredit{9, 1});
        co_await wait_for([] { return false; }, 100ms);
      }
      for (auto& c : numbered_chunks(1024)) file_tx->send(std::move(c));
      input_tx->send(proto::InputEvent::TypeChar{"x"});
      EXPECT_TRUE(co_await wait_result());
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().mentions(row.error)) << result->error().chain();
    EXPECT_EQ(delivered_then_queued(), all_offsets());
  }
}

}  // namespace
}  // namespace kestrova::viewer_core::testing
