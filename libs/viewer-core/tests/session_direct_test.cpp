// The direct path end to end: probe, migration, fallback and the host's odd moves, with
// the viewer, the test relay and the test host on loopback and the engine's time limits
// shortened.
#include "log_capture.hpp"
#include "path_forwarder.hpp"
#include "session_fixture.hpp"
#include "../src/before_deadline.hpp"

#include <fmt/format.h>

namespace kestrova::viewer_core::testing {
namespace {

using test_host::DirectMode;
using test_relay::RelayStep;

constexpr std::uint32_t kAudioFlag = 0x100;

proto::InputEvent mouse_move(int i) { return proto::InputEvent::MouseMove{static_cast<float>(i), 0.5f}; }

class DirectPathTest : public SessionTest {
 protected:
  DirectPathTest() {
    timings.probe_half_limit = 300ms;
    timings.direct_stream_limit = 2s;
  }

  std::size_t path_changes(bool direct) const {
    std::size_t n = 0;
    for (const auto& e : rec.events)
      if (e.is<ViewerEvent::PathChanged>() && e.as<ViewerEvent::PathChanged>().direct == direct) ++n;
    return n;
  }

  bool has_audio(std::uint64_t pts) const {
    for (const auto& e : rec.events)
      if (e.is<ViewerEvent::Audio>() && e.as<ViewerEvent::Audio>().pts_us == pts) return true;
    return false;
  }

  // Index of the first input the host received that is a switch marker.
  std::optional<std::size_t> marker_index() const {
    const auto& in = host->inputs();
    for (std::size_t i = 0; i < in.size(); ++i)
      if (std::holds_alternative<proto::InputEvent::SwapMarker>(in[i].event)) return i;
    return std::nullopt;
  }

  asio::awaitable<bool> video_arrives(std::size_t frames, std::size_t total) {
    auto sent = co_await host->send_video({.count = frames, .size = 512});
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().chain());
    co_return co_await wait_for([&] { return rec.chunks.size() >= total; }, 3s);
  }

  // Pairs, sends one input over the relay, moves the host to the direct path and waits
  // until the viewer has switched video and input.
  asio::awaitable<bool> pair_and_migrate() {
    if (!co_await start_host()) co_return false;
    if (before_viewer) before_viewer();
    start_viewer(code_auth());
    if (auto paired = co_await host->wait_paired(); !paired) {
      ADD_FAILURE() << paired.error().chain();
      co_return false;
    }
    input_tx->send(mouse_move(0));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 1; }, 3s));
    auto direct = co_await host->go_direct(3s);
    EXPECT_TRUE(direct) << (direct ? "" : direct.error().chain());
    // The direct stream reaches the viewer with the first frame on it.
    EXPECT_TRUE(co_await video_arrives(3, 3));
    EXPECT_TRUE(co_await wait_for([&] { return path_changes(true) == 1; }, 3s));
    const bool switched = co_await host->wait_until([&] { return marker_index().has_value(); }, 3s);
    EXPECT_TRUE(switched) << "the viewer never sent its switch marker";
    co_return switched;
  }

  // Runs `session` once to learn the attempt's steps, then once for every step, dropping
  // the attempt right after it: afterwards no sink is called and no connection stays
  // open at the relay; the sanitizer build checks that nothing is used after it was
  // freed. `session` sets host_paired once the host has paired, and bounds every wait,
  // since the attempt may be gone at any point.
  void drop_after_every_step(const std::function<asio::awaitable<void>()>& session, std::string_view must_reach) {
    std::vector<std::string> steps;
    std::optional<std::size_t> drop_after;
    timings.on_step_for_testing = [&](std::string_view step) {
      steps.emplace_back(step);
      if (drop_after && steps.size() == *drop_after) {
        asio::post(io, [this] { drop.emit(asio::cancellation_type::terminal); });
      }
    };

    run(session);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result) << result->error().chain();
    const auto all = steps;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "streams finished");
    EXPECT_NE(std::find(all.begin(), all.end(), must_reach), all.end()) << "the session never got to " << must_reach;

    for (std::size_t k = 1; k <= all.size(); ++k) {
      SCOPED_TRACE("dropped after step " + std::to_string(k) + ": " + all[k - 1]);
      relay.reset();
      host.reset();
      SetUp();
      rec = {};
      result.reset();
      dropped = false;
      steps.clear();
      host_paired = false;
      drop_after = k;
      std::size_t events = 0, chunks = 0;
      run([&]() -> asio::awaitable<void> {
        co_await session();
        EXPECT_TRUE(co_await wait_for([&] { return dropped || result.has_value(); }, 3s));
        events = rec.events.size();
        chunks = rec.chunks.size();
        // The host goes on; nothing of it may reach the sinks any more.
        if (host_paired) {
          (void)co_await host->send_video({.count = 3, .size = 100});
          (void)co_await host->send_audio(0, 1, std::vector<std::uint8_t>(4, 1));
        }
        EXPECT_TRUE(co_await relay->wait_until([&] { return relay->open_viewer_connections() == 0; }, 3s));
        co_await wait_for([] { return false; }, 50ms);
      });
      // A drop that cancels a step the attempt is waiting on may also end it with that
      // step's error; either way it is over.
      EXPECT_TRUE(dropped || result.has_value());
      EXPECT_EQ(rec.events.size(), events);
      EXPECT_EQ(rec.chunks.size(), chunks);
    }
  }

  // Called between the host's start and the viewer's.
  std::function<void()> before_viewer;
  bool host_paired = false;
};

TEST_F(DirectPathTest, VideoInputAndAudioMoveOntoTheDialledConnection) {
  host_direct = DirectMode::Migrate;
  LogCapture log;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    input_tx->send(mouse_move(1));
    input_tx->send(mouse_move(2));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 4; }, 3s));

    const std::vector<std::uint8_t> packet{1, 2, 3};
    EXPECT_TRUE(co_await host->send_direct_audio(kAudioFlag, 77, packet));
    EXPECT_TRUE(co_await wait_for([&] { return has_audio(77); }, 3s));
    EXPECT_TRUE(co_await video_arrives(2, 5));

    // The host's own dial lost the race.
    EXPECT_TRUE(co_await host->wait_until([&] { return host->dialled_direct_close().has_value(); }, 3s));

    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
    EXPECT_TRUE(co_await host->wait_until([&] { return host->kept_direct_close().has_value(); }, 3s));
  });

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(path_changes(true), 1u);
  EXPECT_EQ(path_changes(false), 0u);
  EXPECT_EQ(rec.chunks.size(), 5u);

  // The marker is the last input on the relay; the next input goes direct and uses the
  // following counter of the same key.
  const auto& in = host->inputs();
  ASSERT_EQ(in.size(), 4u);
  ASSERT_EQ(marker_index(), std::optional<std::size_t>(1));
  EXPECT_FALSE(in[0].direct);
  EXPECT_FALSE(in[1].direct);
  EXPECT_TRUE(in[2].direct);
  EXPECT_TRUE(in[3].direct);
  for (std::size_t i = 1; i < in.size(); ++i) EXPECT_EQ(in[i].counter, in[i - 1].counter + 1);

  ASSERT_TRUE(host->dialled_direct_close().has_value());
  EXPECT_EQ(host->dialled_direct_close()->display(), "closed by peer (code 0): not chosen");
  ASSERT_TRUE(host->kept_direct_close().has_value());
  EXPECT_EQ(host->kept_direct_close()->display(), "closed by peer (code 0): session end");

  const auto outcome = log.matching("direct QUIC path established (multi-candidate)");
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_NE(outcome[0].find("picked=\"dialed\""), std::string::npos) << outcome[0];
  EXPECT_EQ(log.matching("viewer: direct bidi accepted; migrating").size(), 1u);
  EXPECT_EQ(log.matching("viewer: video SWAP_MARKER; migrating video recv to direct").size(), 1u);
  EXPECT_EQ(log.matching("viewer: direct audio stream accepted; reading audio on direct").size(), 1u);
}

// The ways a direct path fails after the switch; in every one video and input carry on
// over the relay.
struct FallbackCase {
  const char* name;
  DirectMode mode;
  std::function<void(test_host::TestHost&)> fail;
  bool input_stays_direct;
  std::size_t lost_inputs;      // sealed for the direct path but never delivered
  bool input_falls_back;        // the engine logs its fallback of input
  bool marker_after_fallback;   // the host announces a switch again on the relay
};

class FallbackTest : public DirectPathTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, VideoAndInputCarryOnOverTheRelay) {
  const auto& row = GetParam();
  host_direct = row.mode;
  LogCapture log;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    row.fail(*host);
    // Let the failure reach the viewer before it next sends: its video notices a closed
    // connection or a reset stream by itself; a host that stops reading shows only to
    // a writer.
    if (row.input_stays_direct || row.lost_inputs == 0) {
      EXPECT_TRUE(co_await wait_for([&] { return path_changes(false) == 1; }, 3s));
    } else {
      co_await host->wait_until([] { return false; }, 100ms);
    }
    for (int i = 1; i <= 3; ++i) input_tx->send(mouse_move(i));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 5 - row.lost_inputs; }, 3s));
    EXPECT_TRUE(co_await wait_for([&] { return path_changes(false) == 1; }, 3s));
    if (!row.input_stays_direct) {
      EXPECT_TRUE(co_await host->wait_until([&] { return host->kept_direct_close().has_value(); }, 3s));
    }
    if (row.marker_after_fallback) {
      EXPECT_TRUE(co_await host->send_swap_marker());
    }
    EXPECT_TRUE(co_await video_arrives(2, 5));
    EXPECT_FALSE(result.has_value());
    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
  });

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(path_changes(true), 1u);
  EXPECT_EQ(path_changes(false), 1u);
  EXPECT_EQ(rec.chunks.size(), 5u);

  const auto& in = host->inputs();
  const auto marker = marker_index();
  ASSERT_EQ(marker, std::optional<std::size_t>(1));
  ASSERT_EQ(in.size(), 5u - row.lost_inputs);
  // The key's counter runs on across the fallback, the lost frames' included.
  EXPECT_EQ(in.back().counter, in[*marker].counter + 3);
  EXPECT_EQ(in.back().direct, row.input_stays_direct);
  EXPECT_EQ(log.matching("direct input send failed; falling back to relay").size(), row.input_falls_back ? 1u : 0u);
  EXPECT_EQ(log.matching("direct video recv failed; falling back to relay").size(), 1u);
  EXPECT_EQ(log.matching("viewer: duplicate video SWAP_MARKER on relay").size(), row.marker_after_fallback ? 1u : 0u);
  if (row.input_stays_direct) {
    // The session ended on the direct path: its own close is no audio failure.
    EXPECT_TRUE(log.matching("accept_bi for direct audio failed").empty());
  }
  if (row.input_falls_back && row.lost_inputs > 0) {
    ASSERT_TRUE(host->kept_direct_close().has_value());
    EXPECT_EQ(host->kept_direct_close()->display(), "closed by peer (code 0): direct failed");
  }
}

const FallbackCase kFallbackCases[] = {
    {"HostClosesTheDirectConnection", DirectMode::Migrate, [](test_host::TestHost& h) { h.close_direct(); },
     false, 0, true, false},
    {"HostResetsTheDirectVideoStream", DirectMode::Migrate,
     [](test_host::TestHost& h) { h.reset_direct_video(); }, true, 0, false, false},
    {"HostAnnouncedTheSwitchTwice", DirectMode::MarkerTwice, [](test_host::TestHost& h) { h.close_direct(); },
     false, 0, true, false},
    {"HostAnnouncesASwitchAgainAfterTheFallback", DirectMode::Migrate,
     [](test_host::TestHost& h) { h.close_direct(); }, false, 0, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, FallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Input the host never received leaves it unable to open any later input (it opens in
// exact counter order): the attempt ends so that the caller reconnects.
TEST_F(DirectPathTest, InputLostOnTheDirectPathEndsTheAttempt) {
  host_direct = DirectMode::Migrate;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    host->stop_direct_input();
    co_await host->wait_until([] { return false; }, 100ms);
    // The first event is taken by the stream and discarded by the host; the second
    // fails to send.
    for (int i = 1; i <= 3; ++i) input_tx->send(mouse_move(i));
    EXPECT_TRUE(co_await wait_result(3s));
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().message().starts_with("input sealed for the direct path was lost")) << result->error().chain();
  EXPECT_FALSE(host->input_failed()) << "nothing was fed to a host that could not open it";
}

// At 60 fps frames are nearly always in flight when the direct path dies: the host's
// next frame on the relay carries a later counter than the viewer expects.
TEST_F(DirectPathTest, ADirectPathKilledMidStreamLeavesVideoOnTheRelay) {
  host_direct = DirectMode::Migrate;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    // Two large frames sit in the host's send buffer when the connection goes.
    EXPECT_TRUE(co_await host->send_video({.count = 2, .size = 1024 * 1024}));
    host->close_direct();
    EXPECT_TRUE(co_await host->send_video({.count = 30, .size = 2048, .interval = 16667us}));
    EXPECT_TRUE(co_await wait_for([&] { return rec.chunks.size() >= 3 + 30; }, 3s));
    EXPECT_FALSE(result.has_value()) << (result && !*result ? result->error().chain() : "");
    input_tx->send(mouse_move(1));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 3; }, 3s));
    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(path_changes(false), 1u);
  EXPECT_LT(rec.chunks.size(), 3u + 2 + 30) << "the test meant to lose frames with the direct path";
  EXPECT_FALSE(host->input_failed());
}

// The attempt dropped after each of its steps in turn (join, pairing, streams,
// migration, shutdown).
TEST_F(DirectPathTest, DroppingTheAttemptAfterAnyStepLeavesNothingBehind) {
  host_direct = DirectMode::Migrate;
  // A whole session: join, migration, some traffic, a clean end.
  auto session = [&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    auto pairing = host->wait_paired();
    auto paired = co_await before_deadline(std::move(pairing), 2s);
    if (!paired || !*paired) co_return;
    host_paired = true;
    co_await host->wait_until([&] { return host->audio_wake().has_value() || dropped; }, 2s);
    input_tx->send(mouse_move(0));
    (void)co_await host->go_direct(1s);
    (void)co_await host->send_video({.count = 3, .size = 512});
    co_await wait_for([&] { return path_changes(true) == 1 || result.has_value() || dropped; }, 2s);
    input_tx.reset();
    co_await wait_for([&] { return result.has_value() || dropped; }, 3s);
  };
  drop_after_every_step(session, "on direct");
}

// Outcomes that leave the session on the relay for good.
struct RelayCase {
  const char* name;
  DirectMode mode;
  std::optional<std::string> peer_addr;  // replaces the host's address the relay reports
  const char* outcome_line;              // the probe's own line, if it runs
  const char* loop_line;                 // what the main loop says about it
};

class StayOnRelayTest : public DirectPathTest, public ::testing::WithParamInterface<RelayCase> {
 protected:
  StayOnRelayTest() { timings.direct_stream_limit = 300ms; }
};

TEST_P(StayOnRelayTest, VideoAndInputGoOnOverTheRelay) {
  const auto& row = GetParam();
  host_direct = row.mode;
  if (row.peer_addr) {
    relay->set_viewer_script({RelayStep::joined(), RelayStep{.kind = RelayStep::Kind::PeerCandidate, .addr = row.peer_addr}});
  }
  LogCapture log;
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    EXPECT_TRUE(co_await host->go_direct(3s));
    // Until the probe and the main loop have told how it ended: on a loaded machine the
    // probe's limit and the wait for the host's stream run late.
    const auto told = [&] {
      const char* outcome = row.outcome_line ? row.outcome_line : "bad PeerCandidate addr";
      return !log.matching(outcome).empty() && (!row.loop_line || !log.matching(row.loop_line).empty());
    };
    EXPECT_TRUE(co_await host->wait_until(told, 10s));
    EXPECT_TRUE(co_await video_arrives(3, 3));
    input_tx->send(mouse_move(1));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 1; }, 3s));
    EXPECT_FALSE(result.has_value());
    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
  });

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(path_changes(true), 0u);
  ASSERT_EQ(host->inputs().size(), 1u);
  EXPECT_FALSE(host->inputs()[0].direct);
  if (row.outcome_line) {
    EXPECT_EQ(log.matching(row.outcome_line).size(), 1u);
  } else {
    EXPECT_TRUE(log.matching("direct QUIC path").empty());
    EXPECT_EQ(log.matching("bad PeerCandidate addr").size(), 1u);
  }
  if (row.loop_line) {
    EXPECT_EQ(log.matching(row.loop_line).size(), 1u);
  }
}

const RelayCase kRelayCases[] = {
    {"HostNeverDialsAndRefuses", DirectMode::Refuse, std::nullopt,
     "direct QUIC path unavailable \u2014 staying on relay candidates=1", "probe: direct path unavailable; staying on relay"},
    {"HostConnectsButOpensNoStream", DirectMode::ConnectOnly, std::nullopt,
     "picked=\"dialed\"", "accept_bi on direct conn failed; staying on relay"},
    {"UnparsablePeerAddress", DirectMode::Refuse, "not an address", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, StayOnRelayTest, ::testing::ValuesIn(kRelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectPathTest, ASwitchWithNoDirectPathEndsTheAttempt) {
  host_direct = DirectMode::MarkerOnly;
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    EXPECT_TRUE(co_await host->go_direct());
    EXPECT_TRUE(co_await wait_result(3s));
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "viewer: host migrated but our probe failed; session asymmetric");
}

// The direct path runs through a forwarder that can go silent: every datagram is then
// dropped both ways and neither side hears of it.
class SilentPathTest : public DirectPathTest {
 protected:
  SilentPathTest() {
    host_direct = DirectMode::Migrate;
    before_viewer = [this] {
      path = std::make_unique<PathForwarder>(io.get_executor(), host->local_address());
      relay->set_viewer_script(
          {RelayStep::joined(), RelayStep{.kind = RelayStep::Kind::PeerCandidate, .addr = format_socket_addr(path->address())}});
    };
  }

  void SetUp() override {
    // The idle timeout ends a silent connection too, only much later: out of the test's
    // reach, so that only the engine's own watch can leave the path in time.
    ::setenv("KR_IDLE_TIMEOUT_SECS", "30", 1);
    DirectPathTest::SetUp();
  }

  void TearDown() override {
    path.reset();
    DirectPathTest::TearDown();
    ::setenv("KR_IDLE_TIMEOUT_SECS", "2", 1);
  }

  // 60 fps from the host on whichever path it takes, beside the test body.
  void stream_video(std::size_t frames) {
    video_done.reset();
    asio::co_spawn(io, host->send_video({.count = frames, .size = 2048, .interval = 16667us}),
                   [this](std::exception_ptr, Result<void> r) { video_done.emplace(std::move(r)); });
  }

  // The host's video must be over before the host goes.
  asio::awaitable<void> video_over() {
    EXPECT_TRUE(co_await wait_for([&] { return video_done.has_value(); }, 10s));
  }

  // Input at 60 events a second for `span`, or until the attempt ends.
  asio::awaitable<void> pump_input(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (!result && std::chrono::steady_clock::now() < end) {
      input_tx->send(mouse_move(++inputs_sent));
      co_await wait_for([] { return false; }, 16ms);
    }
  }

  std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0);
  }

  std::unique_ptr<PathForwarder> path;
  std::optional<Result<void>> video_done;
  int inputs_sent = 0;
};

// The generous bound of these tests; the engine's own target is about a second.
constexpr auto kLeaveWithin = 5s;

// Busy traffic both ways acknowledges itself: a healthy path is never taken for silent.
TEST_F(SilentPathTest, AHealthyPathCarryingVideoAndInputIsKept) {
  LogCapture log;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    stream_video(150);
    co_await pump_input(2500ms);
    co_await video_over();
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 2u + inputs_sent; }, 3s));
    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(path_changes(false), 0u);
  EXPECT_TRUE(log.matching("direct path silent").empty());
  EXPECT_TRUE(host->inputs().back().direct);
}

// Input the viewer sealed for the path after it went silent never reached the host,
// which opens input in exact counter order: the attempt ends so that the caller
// reconnects, and nothing is fed to the host over the relay.
TEST_F(SilentPathTest, InputSentIntoASilentPathEndsTheAttempt) {
  LogCapture log;
  std::chrono::steady_clock::time_point silenced, ended;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    stream_video(150);
    co_await pump_input(300ms);
    path->silence();
    silenced = std::chrono::steady_clock::now();
    co_await pump_input(kLeaveWithin);
    ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(result.has_value()) << "the attempt stayed on the silent path";
    co_await video_over();
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().message().starts_with("input sealed for the direct path was lost")) << result->error().chain();
  EXPECT_NE(result->error().message().find("direct path silent"), std::string::npos) << result->error().chain();
  EXPECT_LT(since(silenced, ended), kLeaveWithin);
  EXPECT_EQ(log.matching("direct path silent; falling back to relay").size(), 1u);
  EXPECT_FALSE(host->input_failed()) << "input was sent to a host that could not open it";
  EXPECT_GT(path->dropped(), 0u);
}

// With no input sealed for the silent path, the session goes back to the relay and
// carries on there once the host has given up the path as well.
TEST_F(SilentPathTest, ASilentPathWithNothingLostFallsBackToTheRelay) {
  LogCapture log;
  std::chrono::steady_clock::time_point silenced;
  std::size_t chunks_before = 0;
  run([&]() -> asio::awaitable<void> {
    if (!co_await pair_and_migrate()) co_return;
    stream_video(150);
    co_await wait_for([] { return false; }, 300ms);
    path->silence();
    silenced = std::chrono::steady_clock::now();
    EXPECT_TRUE(co_await wait_for([&] { return path_changes(false) == 1 || result.has_value(); }, kLeaveWithin));
    EXPECT_FALSE(result.has_value()) << (result && !*result ? result->error().chain() : "");
    // The host notices by itself; a close it sends cannot reach the viewer any more.
    host->close_direct();
    chunks_before = rec.chunks.size();
    EXPECT_TRUE(co_await wait_for([&] { return rec.chunks.size() >= chunks_before + 10; }, 3s));
    input_tx->send(mouse_move(100));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() == 3; }, 3s));
    co_await video_over();
    input_tx.reset();
    EXPECT_TRUE(co_await wait_result());
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  ASSERT_EQ(path_changes(false), 1u);
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    if (rec.events[i].is<ViewerEvent::PathChanged>() && !rec.events[i].as<ViewerEvent::PathChanged>().direct) {
      EXPECT_LT(since(silenced, rec.event_times[i]), kLeaveWithin);
    }
  }
  EXPECT_EQ(log.matching("direct path silent; falling back to relay").size(), 1u);
  const auto& in = host->inputs();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_FALSE(in.back().direct);
  EXPECT_EQ(in.back().counter, in[1].counter + 1);
  EXPECT_FALSE(host->input_failed());
}

// The attempt dropped after each step of a session that leaves a silent path.
TEST_F(SilentPathTest, DroppingTheAttemptAfterAnyStepLeavesNothingBehind) {
  auto session = [&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    before_viewer();
    start_viewer(code_auth());
    auto pairing = host->wait_paired();
    auto paired = co_await before_deadline(std::move(pairing), 2s);
    if (!paired || !*paired) co_return;
    host_paired = true;
    co_await host->wait_until([&] { return host->audio_wake().has_value() || dropped; }, 2s);
    if (dropped) co_return;
    (void)co_await host->go_direct(1s);
    (void)co_await host->send_video({.count = 3, .size = 512});
    co_await wait_for([&] { return path_changes(true) == 1 || result.has_value() || dropped; }, 2s);
    path->silence();
    co_await wait_for([&] { return path_changes(false) == 1 || result.has_value() || dropped; }, kLeaveWithin);
    input_tx.reset();
    co_await wait_for([&] { return result.has_value() || dropped; }, 3s);
  };
  drop_after_every_step(session, "direct path silent");
}

}  // namespace
}  // namespace kestrova::viewer_core::testing
