// The demo host's file stream against the real viewer engine through the test relay: it
// is served as the viewer's messages arrive, not once per video frame.

#include "kestrova/test_host/demo_session.hpp"
#include "kestrova/test_relay/test_relay.hpp"
#include "kestrova/viewer_core/run_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::test_host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using viewer_core::ViewerEvent;

class DemoSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::path(::testing::TempDir()) / "kr-demo-session-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    folder = fs::canonical(t);
    auto r = test_relay::TestRelay::start(io.get_executor());
    ASSERT_TRUE(r) << r.error().chain();
    relay = std::move(*r);
  }

  void TearDown() override {
    host.reset();
    relay.reset();
    io.restart();
    io.run_for(50ms);
    fs::remove_all(folder);
  }

  // Runs the io_context until `done` holds, failing the test after `limit`.
  void run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_for(10ms);
    EXPECT_TRUE(done()) << "not done in " << limit.count() << " s";
  }

  asio::io_context io;
  fs::path folder;
  std::unique_ptr<test_relay::TestRelay> relay;
  std::unique_ptr<TestHost> host;
};

TEST_F(DemoSessionTest, FileDataGoesOutBetweenVideoFrames) {
  // Credit in 32 grants, each only after the last one's bytes came: a host that served
  // its file stream once per frame would need 32 frames, 32 seconds at one a second.
  constexpr std::size_t kGrant = 64 * 1024, kRounds = 32;
  std::string data(kGrant * kRounds, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 9));
  std::ofstream(folder / "f.bin", std::ios::binary) << data;

  const auto code = *proto::SessionCode::parse("123456789");
  std::optional<Result<void>> demo_result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // Named, not temporaries inside the co_await: gcc destroys such a temporary twice.
    HostOptions options{.relay = relay->address(), .relay_fingerprint = relay->fingerprint(), .code = code};
    auto h = co_await TestHost::connect(io.get_executor(), options);
    if (!h) {
      ADD_FAILURE() << h.error().chain();
      co_return;
    }
    host = std::move(*h);
    if (auto paired = co_await host->wait_paired(); !paired) {
      ADD_FAILURE() << paired.error().chain();
      co_return;
    }
    DemoSessionOptions session{.width = 320, .height = 180, .fps = 1, .folder = folder};
    demo_result = co_await run_demo_session(*host, session, [](const std::string&) {});
  }, asio::detached);

  run_until([&] { return host != nullptr; }, 20s);
  ASSERT_TRUE(host);

  // References, not structured bindings: clang 14 lambdas cannot capture those.
  auto input_queue = viewer_core::make_unbounded_queue<proto::InputEvent>();
  auto file_queue = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
  std::optional<viewer_core::QueueSender<proto::InputEvent>> input_open(std::move(input_queue.first));
  auto& input = input_queue.second;
  auto& file_tx = file_queue.first;
  auto& file_ops = file_queue.second;
  std::string came;
  bool eof = false, answered = false;
  std::size_t frames = 0, frames_at_start = 0;
  auto events = viewer_core::make_event_sink([&](ViewerEvent e) {
    if (e.is<ViewerEvent::FileOpResponse>()) {
      answered = true;
      frames_at_start = frames;
      file_tx.send(proto::FileStreamClient::DownloadCredit{1, kGrant});
    } else if (e.is<ViewerEvent::FileTransferChunk>()) {
      const auto& chunk = e.as<ViewerEvent::FileTransferChunk>();
      EXPECT_EQ(chunk.offset, came.size());
      came.append(chunk.bytes.begin(), chunk.bytes.end());
      eof = chunk.eof;
      if (!eof && came.size() % kGrant == 0) file_tx.send(proto::FileStreamClient::DownloadCredit{1, kGrant});
    } else {
      EXPECT_FALSE(e.is<ViewerEvent::FileTransferPressure>()) << "a viewer that grants as it goes is no load";
    }
  });
  auto video = viewer_core::make_video_sink([&](viewer_core::VideoChunk) { ++frames; });
  std::optional<Result<void>> viewer_result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    viewer_result = co_await viewer_core::run_session(
        relay->address(), relay->fingerprint(),
        viewer_core::ViewerAuth{viewer_core::ViewerAuth::Code{code, {}, {}, {}}}, events, video, input, file_ops);
  }, asio::detached);

  // A resumed download at 0: the host sends nothing before the first grant.
  file_tx.send(proto::FileStreamClient::Request{
      {7, proto::FileOp::StartDownload{.transfer_id = 1, .src_path = (folder / "f.bin").string(), .resume_from_offset = 0}}});
  run_until([&] { return eof; }, 60s);
  EXPECT_TRUE(answered);
  EXPECT_EQ(came.size(), data.size());
  EXPECT_TRUE(came == data);
  EXPECT_LT(frames - frames_at_start, kRounds / 2) << "video frames during the download";

  // The viewer leaves; both ends finish cleanly.
  input_open.reset();
  run_until([&] { return viewer_result.has_value() && demo_result.has_value(); }, 20s);
  if (viewer_result) {
    EXPECT_TRUE(*viewer_result) << viewer_result->error().chain();
  }
  if (demo_result) {
    EXPECT_TRUE(*demo_result) << demo_result->error().chain();
  }
}

}  // namespace
}  // namespace kestrova::test_host
