/*
 * Runs one viewer attempt at a time against a test relay and a test host, and judges it by what
 * the host received and what the viewer's sinks recorded. A test's coroutine goes through run():
 * the host starts first, then the viewer, and the waits inside keep the attempt going until the
 * awaited state is reached. The fixture's rec gathers events and video chunks, while result stays
 * empty until the attempt ends by itself. Table-driven tests reuse one fixture for many rows, so
 * each row must replace the relay and host and clear rec and result before it runs.
 */
#include "log_capture.hpp"
#include "session_fixture.hpp"

#include "kestrova/viewer_core/host_frame_header.hpp"

#include <fmt/format.h>

namespace kestrova::viewer_core::testing {
namespace {

using test_relay::RelayStep;

// Gives each index its own position, so a lost, repeated or swapped event shows up in a
// comparison: 250 gives x = 0.25 and 999 gives 0.999. Sender and check both build the event here,
// which makes exact float equality reasonable.
proto::InputEvent mouse_move(int i) {
  return proto::InputEvent::MouseMove{static_cast<float>(i) / 1000.0f, 0.25f};
}

// The parameter picks how the viewer joins: true by ticket, false by code.
class JoinTest : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JoinTest, PairsThenEndsWithSuccessWhenInputCloses) {
  const bool ticket = GetParam();
  const std::optional<std::string> host_ticket = ticket ? std::optional<std::string>("T-1") : std::nullopt;
  LogCapture log;
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host(host_ticket)) co_return;
    start_viewer(ticket ? ViewerAuth{ViewerAuth::Ticket{"T-1"}} : code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    // Being paired does not yet mean that the extra streams are up. Closing the input before they
    // are could leave the file-op hello and the audio wake, both checked below, without a value.
    EXPECT_TRUE(co_await host->wait_until([&] { return host->audio_wake().has_value(); }, 5s));
    input_tx.reset();  // the caller closes the session
    EXPECT_TRUE(co_await wait_result());
    EXPECT_TRUE(co_await host->wait_until([&] { return host->primary_finished(); }, 5s));
    // The attempt closes its relay connection as it ends.
    EXPECT_TRUE(co_await relay->wait_until([&] { return relay->open_viewer_connections() == 0; }, 5s));
  });

  // The code lets anyone reach the host: the log shows only its last group.
  EXPECT_TRUE(log.matching("123-456").empty());
  // A join by code logs the masked form on exactly two lines; a join by ticket has no code to mask
  // and logs none.
  EXPECT_EQ(log.matching("***-***-789").size(), ticket ? 0u : 2u);
  ASSERT_EQ(relay->viewer_hellos().size(), 1u);
  const auto& hello = static_cast<const proto::ClientHello::variant&>(relay->viewer_hellos()[0]);
  if (ticket) {
    auto* j = std::get_if<proto::ClientHello::JoinViewerWithTicket>(&hello);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->protocol_version, 4u);
    EXPECT_EQ(j->ticket, "T-1");
  } else {
    auto* j = std::get_if<proto::ClientHello::JoinViewer>(&hello);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->protocol_version, 4u);
    EXPECT_EQ(j->code.display(), "123-456-789");
    EXPECT_FALSE(j->password.has_value());
    EXPECT_FALSE(j->viewer_user_id.has_value());
    EXPECT_FALSE(j->viewer_org_id.has_value());
  }
  ASSERT_TRUE(host->file_op_hello().has_value());
  EXPECT_TRUE(std::holds_alternative<proto::FileStreamClient::Hello>(
      static_cast<const proto::FileStreamClient::variant&>(*host->file_op_hello())));
  // Sixteen bytes are a bare frame header with no payload behind it; only the tenth byte is set.
  const e2e_crypto::ByteBuffer wake{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(host->audio_wake().has_value());
  EXPECT_EQ(*host->audio_wake(), wake);

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result) << result->error().chain();
  // At least two, not exactly two: other events may follow, but the first two must be Connecting
  // and then Paired.
  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_TRUE(rec.events[0].is<ViewerEvent::Connecting>());
  EXPECT_TRUE(rec.events[1].is<ViewerEvent::Paired>());
  EXPECT_EQ(rec.count<ViewerEvent::Paired>(), 1u);
}

// Bool() yields false and then true, so the two instances carry the suffixes Code and Ticket.
INSTANTIATE_TEST_SUITE_P(ByCodeAndTicket, JoinTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ticket" : "Code"; });

TEST_F(SessionTest, AThousandVideoFramesArriveInOrder) {
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    EXPECT_TRUE(co_await host->send_video({.count = 1000, .size = 3000}));
    // Waiting for at least 1000 keeps a surplus frame from hanging the wait; the exact count is
    // asserted after the run.
    EXPECT_TRUE(co_await wait_for([&] { return rec.chunks.size() >= 1000; }, 10s));
  });
  ASSERT_EQ(rec.chunks.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    const auto& c = rec.chunks[i];
    // Timestamps step by 16667 microseconds, about 60 frames a second: frame 2 has 33334 and frame
    // 999 has 16650333. Every 60th frame is a keyframe, from 0 to 960. The payload is derived from
    // the index as well, so a frame that carries another one's bytes fails here.
    ASSERT_EQ(c.pts_us, i * 16667);
    ASSERT_EQ(c.keyframe, i % 60 == 0);
    ASSERT_TRUE(std::ranges::equal(c.data(), test_host::video_payload(i, 3000)));
  }
}

TEST_F(SessionTest, AThousandInputEventsReachTheHostInOrder) {
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    for (int i = 0; i < 1000; ++i) input_tx->send(mouse_move(i));
    EXPECT_TRUE(co_await host->wait_until([&] { return host->inputs().size() >= 1000; }, 10s));
  });
  ASSERT_EQ(host->inputs().size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    // Input counters start at 0, because no message goes ahead of the first event on this stream.
    // A gap or a repeat would shift every counter after it.
    ASSERT_EQ(host->inputs()[i].counter, i);
    ASSERT_EQ(host->inputs()[i].event, mouse_move(static_cast<int>(i)));
  }
}

// Frames the host sends that end nothing: each gives its sink call or nothing, and the
// frame after it still arrives.
TEST_F(SessionTest, OddFramesOnTheWireAreDroppedOrDelivered) {
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    // One byte short of a frame header, while the next buffer is a whole header with an empty
    // payload. Neither may produce a chunk, which is why a single chunk is expected at the end.
    const std::vector<std::uint8_t> fifteen(15, 7);
    const std::vector<std::uint8_t> sixteen(16, 0);
    EXPECT_TRUE(co_await host->send_plaintext(fifteen));
    EXPECT_TRUE(co_await host->send_plaintext(sixteen));
    // The largest frame the viewer takes: 16 MiB of payload behind the header.
    std::vector<std::uint8_t> biggest(16 * 1024 * 1024, 0x5A);
    EXPECT_TRUE(co_await host->send_frame(host_flag::KEYFRAME, 42, biggest));
    const std::vector<std::uint8_t> kind{5};
    // Sent last as a marker: frames of the stream are read in order, so once this event is
    // recorded, the ones before it have been dealt with too.
    EXPECT_TRUE(co_await host->send_frame(host_flag::CURSOR_SHAPE, 1, kind));
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::CursorShape>() == 1; }, 10s));
  });
  ASSERT_EQ(rec.chunks.size(), 1u);
  EXPECT_EQ(rec.chunks[0].data().size(), 16u * 1024 * 1024);
  EXPECT_EQ(rec.chunks[0].pts_us, 42u);
  EXPECT_TRUE(rec.chunks[0].keyframe);
  // An empty result means that the attempt is still running after all four frames.
  EXPECT_FALSE(result.has_value());
}

// What the host does to its side of the primary stream ends the attempt with the
// video task's error.
TEST_F(SessionTest, HostFaultsEndTheAttemptWithTheVideoError) {
  // A fault takes the host as an argument because each row gets a new one. The two texts check the
  // error from both ends: the context it starts with and the cause found anywhere behind it.
  struct Row {
    const char* name;
    std::function<asio::awaitable<void>(test_host::TestHost&)> fault;
    const char* text_starts;
    const char* text_has;
  };
  // The last row's size is 16 MiB of payload, 16 bytes of header and one byte more: 16777233
  // against a limit of 16777232. What the host's own sends return is ignored, since only the
  // viewer's error counts here.
  const std::vector<Row> rows = {
      {"host closes the connection",
       [](test_host::TestHost& h) -> asio::awaitable<void> {
         h.close_connection();
         co_return;
       },
       // The relay passes the host's close on as a reset stream or a closed connection.
       "video encrypted recv: ", "read length prefix"},
      {"host finishes the stream",
       [](test_host::TestHost& h) -> asio::awaitable<void> { (void)co_await h.finish_primary(); },
       "video encrypted recv: ", "read length prefix"},
      {"host tampers with a frame",
       [](test_host::TestHost& h) -> asio::awaitable<void> {
         (void)co_await h.send_tampered(std::vector<std::uint8_t>(40, 1));
       },
       "video encrypted recv: ", "AEAD open (tampering, wrong key, or out-of-order frame)"},
      {"host sends one byte over the limit",
       [](test_host::TestHost& h) -> asio::awaitable<void> {
         (void)co_await h.send_plaintext(std::vector<std::uint8_t>(16 * 1024 * 1024 + 17, 0));
       },
       "video encrypted recv: ", "frame exceeds max_len"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay.reset();
    host.reset();
    // GoogleTest calls SetUp() once per test, not per row, so it is called by hand to get a new
    // relay. Without the two resets after it, the last row's events and result would pass for this
    // row's.
    SetUp();
    rec = {};
    result.reset();
    run([&]() -> asio::awaitable<void> {
      if (!co_await start_host()) co_return;
      start_viewer(code_auth());
      EXPECT_TRUE(co_await host->wait_paired());
      // The fault has to meet a running session. If it came while the viewer was still opening its
      // extra streams, the attempt could end with a join error instead of the video task's.
      EXPECT_TRUE(co_await host->wait_until([&] { return host->audio_wake().has_value(); }, 5s));
      co_await row.fault(*host);
      EXPECT_TRUE(co_await wait_result());
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    const auto text = result->error().chain();
    EXPECT_TRUE(text.starts_with(row.text_starts)) << text;
    EXPECT_NE(text.find(row.text_has), std::string::npos) << text;
  }
}

TEST_F(SessionTest, NetStatsComeAboutEverySecond) {
  std::chrono::steady_clock::time_point paired_at;
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    EXPECT_TRUE(co_await wait_for([&] { return rec.count<ViewerEvent::NetStats>() >= 2; }, 5s));
  });
  std::vector<std::chrono::steady_clock::time_point> stats;
  // event_times runs parallel to events, so one index gives both. Paired comes before the stats in
  // that order, and paired_at is therefore set by the time the gaps are computed.
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    if (rec.events[i].is<ViewerEvent::Paired>()) paired_at = rec.event_times[i];
    if (rec.events[i].is<ViewerEvent::NetStats>()) {
      stats.push_back(rec.event_times[i]);
      const auto& s = rec.events[i].as<ViewerEvent::NetStats>();
      // A measured round trip takes some time and so cannot be zero, whereas a loss of zero is
      // normal.
      EXPECT_GT(s.rtt_ms, 0.0);
      EXPECT_GE(s.loss_pct, 0.0);
    }
  }
  ASSERT_GE(stats.size(), 2u);
  // Not at once: the first tick only takes the baseline.
  EXPECT_GE(stats[0] - paired_at, 800ms);
  EXPECT_LE(stats[0] - paired_at, 1500ms);
  // This gap lies between two ticks, so its upper bound is tighter than the first one's, which
  // also covers whatever the attempt does between reporting Paired and starting its ticks.
  EXPECT_GE(stats[1] - stats[0], 800ms);
  EXPECT_LE(stats[1] - stats[0], 1200ms);
}

TEST_F(SessionTest, ADroppedAttemptCallsNoSinkAndLeavesNoConnection) {
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await host->wait_paired());
    EXPECT_TRUE(co_await host->send_video({.count = 5, .size = 100}));
    EXPECT_TRUE(co_await wait_for([&] { return rec.chunks.size() == 5; }, 5s));
    // Cancels the attempt from outside, as a caller that gives it up would. The counts are only
    // taken once dropped is set, since until then a sink may still be called.
    drop.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE(co_await wait_for([&] { return dropped; }, 5s));
    const auto events = rec.events.size();
    // The host goes on sending; nothing of it may reach the sinks any more.
    (void)co_await host->send_video({.count = 20, .size = 100});
    // A different kind of frame from the video above, so that both the chunk sink and the event
    // sink are put to the test. Either send may fail once the connection is gone, hence the
    // ignored results.
    const std::vector<std::uint8_t> kind{1};
    (void)co_await host->send_frame(host_flag::CURSOR_SHAPE, 0, kind);
    EXPECT_TRUE(co_await relay->wait_until([&] { return relay->open_viewer_connections() == 0; }, 2s));
    // Nothing can signal that a call did not happen, so the test leaves 50 ms in which a late sink
    // call would show up before it compares the counts.
    asio::steady_timer settle(io, 50ms);
    co_await settle.async_wait(asio::use_awaitable);
    EXPECT_EQ(rec.chunks.size(), 5u);
    EXPECT_EQ(rec.events.size(), events);
  });
  // A cancelled attempt reports neither success nor an error.
  EXPECT_FALSE(result.has_value());
}

TEST_F(SessionTest, AnInputQueueClosedBeforeTheCallEndsTheAttemptAtOnce) {
  // Drops the sender before the viewer starts, so the attempt finds its input queue closed from
  // the beginning.
  input_tx.reset();
  run([&]() -> asio::awaitable<void> {
    if (!co_await start_host()) co_return;
    start_viewer(code_auth());
    EXPECT_TRUE(co_await wait_result());
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  // The closed queue does not cut the join short: the viewer still pairs once and then ends with
  // success.
  EXPECT_EQ(rec.count<ViewerEvent::Paired>(), 1u);
}

// A relay that completes QUIC and keeps the connection alive but lets nothing through
// must not hold the attempt: each step of the join gives up after the idle timeout (2 s).
TEST_F(SessionTest, AStingyRelayEndsTheJoinWithinTheIdleTimeout) {
  struct Row {
    const char* name;
    test_relay::RelayOptions options;
    bool host;  // the host can register (it needs a stream and some bytes)
    std::string text;
  };
  const std::string no_answer = "no answer from the relay within the idle timeout (2 s)";
  const std::vector<Row> rows = {
      {"no stream", {.grant_streams = 0}, false, "open_bi: " + no_answer},
      // Writes only fill the send buffer; the wait for the answer is what runs out.
      {"no flow credit", {.grant_bytes = 0}, false, "recv relay messages: " + no_answer},
      {"one stream only", {.grant_streams = 1}, true, "open_bi for file-op stream: " + no_answer},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host.reset();
    // The relay is built here and not by SetUp(), because its options change with each row. The
    // host goes first, and assigning the new relay then releases the old one.
    auto r = test_relay::TestRelay::start(io.get_executor(), row.options);
    ASSERT_TRUE(r) << r.error().chain();
    relay = std::move(*r);
    rec = {};
    result.reset();
    const auto started = std::chrono::steady_clock::now();
    run([&]() -> asio::awaitable<void> {
      if (row.host && !co_await start_host()) co_return;
      start_viewer(code_auth());
      // Waits longer than the 5 s allowed below, so an attempt that ends a little late fails on
      // its duration and not on a missing result.
      EXPECT_TRUE(co_await wait_result(6s));
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().chain(), row.text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // With one stream granted the join itself completes, so Paired is reported before the file-op
    // stream fails to open. The other two rows never get that far.
    EXPECT_EQ(rec.count<ViewerEvent::Paired>(), row.host ? 1u : 0u);
  }
}

// Join failures: the relay's scripted answers (or the pin) and the exact text each gives.
TEST_F(SessionTest, JoinFailuresSayWhatWentWrong) {
  // Well-formed JSON of a type the viewer does not know. Such a message is skipped, but it still
  // uses up one of the eight the join is ready to read.
  auto unknown = RelayStep::raw_frame(R"({"type":"SomethingNew","x":1})");
  struct Row {
    const char* name;
    std::vector<RelayStep> script;
    std::string text;        // the whole chain, or its start when `prefix` is set
    // For rows whose error goes on with details that this test does not pin down.
    bool prefix = false;
    // Takes the place of the relay's real fingerprint, so that the certificate check fails.
    std::optional<RelayFingerprint> pin_override = std::nullopt;
    // Passes no fingerprint at all, and wins over pin_override.
    bool no_pin = false;
  };
  // Seven unknown messages and the joined one make eight, so the budget runs out while the
  // candidate is still missing. Eight unknown ones run out before the joined message, which gives
  // the other error.
  std::vector<RelayStep> seven_unknown(7, unknown);
  seven_unknown.push_back(RelayStep::joined());
  // Raw frames stand for answers with fields left out or null. The row with null local_addrs has a
  // full key of 32 numbers, so the null is the only difference it tests. Doubled braces are fmt's
  // way to write a literal one.
  const std::vector<Row> rows = {
      {"refusal", {RelayStep::error("host is offline")}, "relay error: host is offline"},
      {"empty refusal", {RelayStep::error("")}, "relay error: "},
      {"refusal after joined", {RelayStep::joined(), RelayStep::error("gone")}, "relay error: gone"},
      {"unexpected message", {RelayStep::message_of(proto::RelayHello::WaitingForViewer{})},
       "unexpected relay message: WaitingForViewer"},
      {"candidate first", {RelayStep::candidate()}, "relay did not send ViewerJoined before PeerCandidate"},
      {"budget used without joined", std::vector<RelayStep>(8, unknown),
       "relay did not send ViewerJoined before PeerCandidate"},
      {"budget used without candidate", seven_unknown,
       "relay PeerCandidate did not include peer_e2e_pubkey (host on incompatible build?)"},
      {"candidate without key",
       {RelayStep::joined(), RelayStep::raw_frame(R"({"type":"PeerCandidate","addr":"127.0.0.1:1"})")},
       "recv relay messages: ", true},
      {"candidate with null local_addrs",
       {RelayStep::joined(),
        RelayStep::raw_frame(fmt::format(R"({{"type":"PeerCandidate","addr":"127.0.0.1:1","peer_e2e_pubkey":[{}],"local_addrs":null}})",
                                         fmt::join(std::vector<int>(32, 1), ",")))},
       "recv relay messages: ", true},
      {"error without message", {RelayStep::raw_frame(R"({"type":"Error"})")}, "recv relay messages: ", true},
      {"oversize frame", {RelayStep::oversize(65537)}, "recv relay messages: frame exceeds max_len: 65537 > 65536",
       true},
      {"relay closes", {RelayStep::joined(), RelayStep::close()}, "recv relay messages: ", true},
      {"relay resets", {RelayStep::joined(), RelayStep::reset()}, "recv relay messages: ", true},
      {"relay falls silent", {RelayStep::joined(), RelayStep::silence()},
       "recv relay messages: no answer from the relay within the idle timeout (2 s)"},
      {"fingerprint mismatch", {}, "await connect: ", true, RelayFingerprint{}},
      {"no fingerprint", {}, "peer_endpoint_pinned called without a relay fingerprint", true, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay.reset();
    host.reset();
    SetUp();
    rec = {};
    result.reset();
    // Must be set before the viewer starts, since the relay answers the viewer's hello from it.
    // The two fingerprint rows leave it empty because they fail before any answer is due.
    relay->set_viewer_script(row.script);
    run([&]() -> asio::awaitable<void> {
      if (!co_await start_host()) co_return;
      if (row.no_pin) {
        start_viewer(code_auth(), std::nullopt);
      } else {
        start_viewer(code_auth(), row.pin_override.value_or(relay->fingerprint()));
      }
      EXPECT_TRUE(co_await wait_result(5s));
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    const auto text = result->error().chain();
    if (row.prefix) {
      EXPECT_TRUE(text.starts_with(row.text)) << text;
    } else {
      EXPECT_EQ(text, row.text);
    }
    // This holds for the rows with a joined message too: without a usable candidate the viewer
    // does not count as paired.
    EXPECT_EQ(rec.count<ViewerEvent::Paired>(), 0u);
    ASSERT_FALSE(rec.events.empty());
    EXPECT_TRUE(rec.events[0].is<ViewerEvent::Connecting>());
    if (row.pin_override) {
      EXPECT_TRUE(result->error().mentions("relay cert fingerprint mismatch")) << text;
    }
    if (row.no_pin) {
      // A missing fingerprint stops the attempt before it says anything to the relay.
      EXPECT_TRUE(relay->viewer_hellos().empty());
    }
  }
}

}  // namespace
}  // namespace kestrova::viewer_core::testing
