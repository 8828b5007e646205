/*
 * Drives whole session tasks against a scripted World and checks what they report to the page, how
 * often they try and how long they pause. The World's clock moves only when the task reads it,
 * sleeps or plays an attempt, so a 90 s retry budget costs almost no real time. A typical test
 * scripts the plans, calls start(), pumps the io_context until a condition holds, then compares
 * the recorded reports, pauses and attempts. Ticket tests also talk to a TestConductor, which
 * counts requests and can be told to refuse, fail or delay. Two plain tests check the error text
 * helpers and the filter for stale input without a task.
 */
#include "../src/retry_loop.hpp"
#include "kestrova/multi_session/session_error_text.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"
#include "kestrova/transport/fingerprint.hpp"
#include "session_task_world.hpp"

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

namespace kestrova::multi_session {
namespace {

using namespace testing;
using proto::InputEvent;
using test_conductor::TestConductor;

// Holds one task at a time together with the io_context and World it runs in. The table tests call
// start() once per row on the same fixture, so each row must bring its task to an end before the
// next one replaces it.
class SessionTaskTest : public ::testing::Test {
 protected:
  // Keeps a value inherited from the surrounding shell out of the tests.
  void SetUp() override { ::unsetenv("KR_RUREVARAV_URL"); }

  // Replaces the queues and the task of an earlier call. `data` is handed over here, so signing in
  // has to come first. The World is reached through a pointer, so its plans, flags and hooks can
  // still be changed while the task runs.
  void start(ConnectArgs args) {
    auto [itx, irx] = viewer_core::make_unbounded_queue<InputEvent>();
    auto [ftx, frx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
    input_tx.emplace(std::move(itx));
    file_tx.emplace(std::move(ftx));
    task.emplace(SessionTask::start(io.get_executor(), world.env(data), world.page(),
                                    SessionTaskParams{"s1", std::move(args), std::move(irx), std::move(frx)}));
  }

  // Runs the io_context until `pred` holds; fails the test after `limit`.
  template <class Pred>
  void run_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    // This is real time, unlike the World's clock: the limit guards against a hang and has no
    // bearing on the retry budget.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "condition not reached in time";
        // The failure is not fatal and only this helper returns, so the caller goes on with its
        // next line even though the condition never held.
        return;
      }
      // An io_context that ran out of work stays stopped, and later run calls would return at once
      // without running handlers posted since.
      if (io.stopped()) io.restart();
      // The short slice brings control back to the predicate and the deadline even when no handler
      // becomes ready.
      io.run_one_for(10ms);
    }
  }
  void run_to_end() {
    run_until([&] { return task->finished(); });
  }

  // Makes `data` point at this conductor with a token it issued itself. Call it before start(),
  // since a running task keeps the data it was given.
  void sign_in_at(TestConductor& conductor) {
    conductor.add_user("ann@example.com", "pw");
    data = std::make_shared<state::AppData>(persisted_at(conductor), conductor.issue_token("ann@example.com"));
  }

  // Sets only the URL and leaves the other settings at their defaults.
  static state::Persisted persisted_at(const TestConductor& conductor) {
    state::Persisted p;
    p.rurevarav_url = conductor.base_url();
    return p;
  }

  static ConnectArgs ticket_args() {
    boost::uuids::string_generator gen;
    return ConnectArgs{ConnectArgs::Ticket{gen("11111111-2222-3333-4444-555555555555"),
                                           gen("66666666-7777-8888-9999-aaaaaaaaaaaa")}};
  }

  // Collects the seconds left from each "reconnecting" report, in the order sent. A report without
  // a number shows up as 9999, so it fails the comparison instead of being skipped.
  std::vector<std::uint32_t> countdown() const {
    std::vector<std::uint32_t> out;
    for (const auto& r : world.of_kind("session"))
      if (r.status == "reconnecting") out.push_back(r.remaining.value_or(9999));
    return out;
  }

  // Members are destroyed in reverse order: the task goes first and the io_context last, after the
  // World, whose `release` timer is bound to it.
  asio::io_context io;
  World world;
  // The default is signed out with default settings, which is enough for sessions that use a code.
  std::shared_ptr<state::AppData> data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt);
  std::optional<viewer_core::QueueSender<InputEvent>> input_tx;
  std::optional<viewer_core::QueueSender<proto::FileStreamClient>> file_tx;
  std::optional<SessionTask> task;
};

using Secs = std::vector<std::chrono::seconds>;

// A failed lookup uses up the retry budget just as a failed attempt does, but the engine is never
// run.
TEST_F(SessionTaskTest, UnresolvableRelayCountsDownThenGivesUpWithTheLookupText) {
  world.lookup_error = "Name or service not known";
  start(code_args("relay.test:4433"));
  run_to_end();

  const std::string msg = "cannot resolve relay: DNS lookup for relay.test:4433";
  // The budget is 15 s and the seconds left are rounded down. Each clock reading adds a
  // microsecond, so the first failure has 14.99… s left and shows 14. After pauses of 1, 2 and 4 s
  // the elapsed time is 1, 3 and 7 s, which gives 13, 11 and 7. The 8 s pause brings it to 15 s,
  // and the next failure is final.
  EXPECT_EQ(countdown(), (std::vector<std::uint32_t>{14, 13, 11, 7}));
  EXPECT_EQ(world.pauses, (Secs{1s, 2s, 4s, 8s}));
  EXPECT_TRUE(world.attempts.empty());
  auto sessions = world.of_kind("session");
  ASSERT_FALSE(sessions.empty());
  for (const auto& r : sessions) EXPECT_EQ(r.text, msg);
  EXPECT_EQ(sessions.back().status, "error");
  auto lifecycle = world.of_kind("lifecycle");
  ASSERT_EQ(lifecycle.size(), 2u);
  // "connected" is sent once the arguments are resolved, before any relay has been reached.
  // Retries then show up only as session reports.
  EXPECT_EQ(lifecycle[0].status, "connected");
  EXPECT_FALSE(lifecycle[0].policy);
  EXPECT_EQ(lifecycle[1].status, "error");
  EXPECT_EQ(lifecycle[1].text, msg);
}

TEST_F(SessionTaskTest, CodeSessionGivesUpAfterFifteenSecondsOfFailures) {
  world.plans.assign(10, AttemptPlan{.error = {"connection lost", "run session"}});
  start(code_args("127.0.0.1:4433"));
  run_to_end();

  EXPECT_EQ(countdown(), (std::vector<std::uint32_t>{14, 13, 11, 7}));
  // One first try plus one after each of the four pauses.
  EXPECT_EQ(world.attempts.size(), 5u);
  // Only the innermost message is quoted; the outer "run session" context does not reach the page.
  auto final_text = "Lost connection to host (tried reconnecting for 15s): connection lost";
  EXPECT_EQ(world.of_kind("session").back().text, final_text);
  EXPECT_EQ(world.of_kind("lifecycle").back().text, final_text);
}

// Pairing gives the next failure a fresh 15 s, while the pause length keeps doubling from where it
// was.
TEST_F(SessionTaskTest, PairedAttemptRestartsTheBudgetButNotThePauses) {
  world.plans = {AttemptPlan{},
                 AttemptPlan{.pair = true, .runs_for = 600s},
                 AttemptPlan{},
                 AttemptPlan{.hold = true}};
  start(code_args("127.0.0.1:4433"));
  run_until([&] { return world.attempt_running; });

  // The second attempt pairs and runs 600 s, yet its failure shows 14 again, so the new budget
  // counts from that failure and not from the moment of pairing. The third attempt does not pair:
  // the 2 s pause has been spent and 12 remain.
  EXPECT_EQ(countdown(), (std::vector<std::uint32_t>{14, 14, 12}));
  EXPECT_EQ(world.pauses, (Secs{1s, 2s, 4s}));
  // The held attempt waits on a timer that never expires, so the task ends here only by an abort.
  task->abort();
  run_to_end();
}

TEST_F(SessionTaskTest, PairingOnEveryAttemptReconnectsWithoutEnd) {
  // Each run lasts 60 s, four times the budget, so without the restart the task would give up
  // early.
  world.plans.assign(12, AttemptPlan{.pair = true, .runs_for = 60s});
  world.plans.push_back(AttemptPlan{.hold = true});
  start(code_args("127.0.0.1:4433"));
  run_until([&] { return world.attempt_running; });
  EXPECT_EQ(world.attempts.size(), 13u);
  // The pause doubles up to 15 s and then stays there: 1, 2, 4, 8, 15, 15 and so on.
  EXPECT_EQ(world.pauses.back(), 15s);
  for (auto left : countdown()) EXPECT_EQ(left, 14u);
  task->abort();
  run_to_end();
}

// The deepest message loses a leading "relay error: ", and the phrases that end a session are then
// looked for in what is left.
TEST(SessionErrorText, DeepestMessageAndTerminalPhrases) {
  struct Row {
    std::vector<std::string> chain;  // innermost first
    std::string deepest;
    bool terminal;
  };
  // The prefix is matched with its exact case and only at the start, while the phrases match in
  // any case. The last row shows that outer context does not count: a timeout stays retryable even
  // if a wrapper mentions a wrong password.
  const Row rows[] = {
      {{"relay error: Incorrect PASSWORD", "join relay", "run session"}, "Incorrect PASSWORD", true},
      {{"relay error: host already in an ACTIVE SESSION"}, "host already in an ACTIVE SESSION", true},
      {{"wrong password"}, "wrong password", true},
      {{"Invalid Password for code"}, "Invalid Password for code", true},
      {{"relay error: no such session"}, "no such session", false},
      {{"Relay error: incorrect passwd"}, "Relay error: incorrect passwd", false},
      {{"x relay error: y"}, "x relay error: y", false},
      {{"timed out", "wrong password in outer context"}, "timed out", false},
  };
  for (const auto& row : rows) {
    Error e(row.chain.front());
    // Each call wraps the error once more, so the chain grows outwards from its first element.
    for (std::size_t i = 1; i < row.chain.size(); ++i) e.context(row.chain[i]);
    EXPECT_EQ(deepest_message(e), row.deepest);
    EXPECT_EQ(is_terminal_error(deepest_message(e)), row.terminal) << row.deepest;
  }
}

// A wrong password cannot be cured by trying again, so there is neither a pause nor a
// "reconnecting" report.
TEST_F(SessionTaskTest, TerminalErrorEndsAtTheFirstFailure) {
  world.plans = {AttemptPlan{.error = {"relay error: Incorrect Password", "join relay"}}};
  start(code_args("127.0.0.1:4433"));
  run_to_end();
  EXPECT_EQ(world.attempts.size(), 1u);
  EXPECT_TRUE(world.pauses.empty());
  ASSERT_EQ(world.of_kind("session").size(), 1u);
  EXPECT_EQ(world.of_kind("session")[0].status, "error");
  EXPECT_EQ(world.of_kind("session")[0].text, "Incorrect Password");
  EXPECT_EQ(world.of_kind("lifecycle").back().text, "Incorrect Password");
}

TEST_F(SessionTaskTest, CleanEndSendsIdleThenDisconnected) {
  // The empty list has to be spelled out, because a default plan fails with "connection lost".
  world.plans = {AttemptPlan{.error = {}}};
  start(code_args("127.0.0.1:4433"));
  run_to_end();
  ASSERT_EQ(world.of_kind("session").size(), 1u);
  EXPECT_EQ(world.of_kind("session")[0].status, "idle");
  EXPECT_FALSE(world.of_kind("session")[0].text);
  auto lifecycle = world.of_kind("lifecycle");
  ASSERT_EQ(lifecycle.size(), 2u);
  EXPECT_EQ(lifecycle[1].status, "disconnected");
  EXPECT_FALSE(lifecycle[1].text);
}

// Covers failures that come before any relay is known. They are final at once, and here the
// lifecycle report precedes the session one.
TEST_F(SessionTaskTest, ResolutionFailuresEndTheTaskWithoutRetry) {
  TestConductor conductor;
  struct Row {
    const char* name;
    ConnectArgs args;
    bool signed_in;
    std::optional<test_conductor::Answer> answer;
    std::string want;
    std::size_t want_requests;
  };
  // The last column shows how far each case gets: a malformed code and a missing login are caught
  // locally with no request, while the 403 takes exactly one.
  const Row rows[] = {
      {"eight digits", code_args("127.0.0.1:1", "12345678"), false, std::nullopt, "invalid session code", 0},
      {"signed out", ticket_args(), false, std::nullopt, "not logged in", 0},
      {"conductor refuses", ticket_args(), true,
       test_conductor::Answer{.status = 403, .body = R"({"error":"no access to device"})"},
       "403 Forbidden: no access to device", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Reports pile up across rows, and the checks below index from the start.
    world.reports.clear();
    conductor.clear_requests();
    conductor.clear_script(test_conductor::Route::DeviceSession);
    if (row.answer) conductor.script(test_conductor::Route::DeviceSession, *row.answer);
    if (row.signed_in) sign_in_at(conductor);
    else data = std::make_shared<state::AppData>(persisted_at(conductor), std::nullopt);
    start(row.args);
    run_to_end();
    ASSERT_EQ(world.reports.size(), 2u);
    EXPECT_EQ(world.reports[0].kind, "lifecycle");
    EXPECT_EQ(world.reports[0].status, "error");
    EXPECT_EQ(world.reports[0].text, row.want);
    EXPECT_EQ(world.reports[1].kind, "session");
    EXPECT_EQ(world.reports[1].status, "error");
    EXPECT_EQ(world.reports[1].text, row.want);
    EXPECT_TRUE(world.attempts.empty());
    EXPECT_EQ(conductor.requests().size(), row.want_requests);
  }
}

// A ticket session has a 90 s budget and asks the conductor for a new ticket before each retry.
TEST_F(SessionTaskTest, TicketSessionRefreshesBeforeEachRetryAndGivesUpAfterNinetySeconds) {
  TestConductor conductor;
  conductor.set_session_offer({.relay_addr = "127.0.0.1:4433",
                               .relay_display_name = "First",
                               .relay_region = "eu",
                               .tls_fingerprint = std::string(64, 'a'),
                               .effective_policy_json = R"({"allow_audio":false,"show_remote_cursor":true})"});
  sign_in_at(conductor);
  int pauses_seen = 0;
  // The hook runs as the first pause begins and swaps the offer. The refresh for that retry has
  // already been made by then, so the new relay first appears in the third attempt.
  world.on_pause = [&] {
    if (++pauses_seen == 1)
      conductor.set_session_offer({.relay_addr = "127.0.0.2:5544",
                                   .relay_display_name = "Second",
                                   .relay_region = "us",
                                   .tls_fingerprint = std::string(64, 'b'),
                                   .effective_policy_json = R"({"allow_audio":true})"});
  };
  start(ticket_args());
  run_until([&] { return task->finished(); }, 20s);

  // The pauses add up to the whole budget: 1 + 2 + 4 + 8 = 15, and five times 15 makes 75 more, 90
  // in all. The tenth failure therefore gives up, without another refresh.
  EXPECT_EQ(world.pauses, (Secs{1s, 2s, 4s, 8s, 15s, 15s, 15s, 15s, 15s}));
  EXPECT_EQ(countdown(), (std::vector<std::uint32_t>{89, 88, 86, 82, 74, 59, 44, 29, 14}));
  ASSERT_EQ(world.attempts.size(), 10u);
  EXPECT_EQ(conductor.requests().size(), 10u);  // the first resolution and nine refreshes
  auto ticket_of = [&](std::size_t i) { return std::get<viewer_core::ViewerAuth::Ticket>(world.attempts[i].auth.value).ticket; };
  // Every request yields a new ticket, so differing tickets prove that the retry did not reuse the
  // first one.
  EXPECT_NE(ticket_of(0), ticket_of(1));
  // The first refresh still saw the first offer; the second one took the new relay.
  EXPECT_EQ(world.attempts[1].addr.port(), 4433);
  EXPECT_EQ(world.attempts[2].addr, viewer_core::SocketAddr(asio::ip::make_address("127.0.0.2"), 5544));
  auto second_pin = transport::parse_fingerprint_hex(std::string(64, 'b'));
  ASSERT_TRUE(second_pin);
  // Address and pin must change together, or the new relay would be checked against the old
  // relay's fingerprint.
  EXPECT_EQ(world.attempts[2].pin, *second_pin);

  auto lifecycle = world.of_kind("lifecycle");
  ASSERT_EQ(lifecycle.size(), 2u);  // a refresh sends no lifecycle record: its policy is dropped
  EXPECT_EQ(lifecycle[0].policy, (LifecyclePolicy{.show_remote_cursor = true, .allow_audio = false}));
  auto sessions = world.of_kind("session");
  EXPECT_EQ(sessions.front().relay, (RelayInfo{"First", "eu"}));
  EXPECT_EQ(sessions.back().relay, (RelayInfo{"Second", "us"}));
  EXPECT_EQ(sessions.back().text, "Lost connection to host (tried reconnecting for 90s): connection lost");
}

// A refresh that fails is not fatal: the retry goes ahead with the ticket already held.
TEST_F(SessionTaskTest, FailedRefreshKeepsTheCachedTicket) {
  TestConductor conductor;
  sign_in_at(conductor);
  world.plans = {AttemptPlan{.hold = true}, AttemptPlan{.hold = true}};
  start(ticket_args());
  run_until([&] { return world.attempt_running; });
  // Scripted only once the first attempt is running, so that the 500 answers the refresh and not
  // the first resolution.
  conductor.script(test_conductor::Route::DeviceSession, {.status = 500});
  world.let_go();
  // The size check is needed because let_go() only cancels the timer: `attempt_running` stays up
  // from the first attempt until its coroutine resumes.
  run_until([&] { return world.attempts.size() == 2 && world.attempt_running; });
  EXPECT_EQ(conductor.requests().size(), 2u);
  ASSERT_EQ(world.attempts.size(), 2u);
  EXPECT_EQ(std::get<viewer_core::ViewerAuth::Ticket>(world.attempts[0].auth.value).ticket,
            std::get<viewer_core::ViewerAuth::Ticket>(world.attempts[1].auth.value).ticket);
  task->abort();
  run_to_end();
}

// The first IPv4 address is preferred wherever it stands in the list, and IPv6 is used when there
// is nothing else. A fingerprint that does not parse leaves the attempt without a pin instead of
// stopping it.
TEST_F(SessionTaskTest, FingerprintAndAddressChoice) {
  struct Row {
    const char* name;
    std::optional<std::string> fingerprint;
    std::vector<viewer_core::SocketAddr> resolved;
    bool want_pin;
    std::string want_addr;
  };
  auto at = [](const char* ip) { return viewer_core::SocketAddr(asio::ip::make_address(ip), 4433); };
  const Row rows[] = {
      {"good pin, IPv6 listed first", std::string(64, 'C'), {at("::1"), at("127.0.0.2"), at("127.0.0.3")}, true, "127.0.0.2"},
      {"pin that does not parse", std::string("zz"), {at("127.0.0.4")}, false, "127.0.0.4"},
      {"no pin, IPv6 only", std::nullopt, {at("::1")}, false, "::1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world.attempts.clear();
    world.lookup_answer = row.resolved;
    // A terminal error ends the task after one attempt, so each row has exactly one to inspect.
    world.plans = {AttemptPlan{.error = {"relay error: wrong password"}}};
    auto args = code_args("relay.test:4433");
    std::get<ConnectArgs::Code>(args.value).relay_tls_fingerprint = row.fingerprint;
    start(args);
    run_to_end();
    ASSERT_EQ(world.attempts.size(), 1u);
    EXPECT_EQ(world.attempts[0].pin.has_value(), row.want_pin);
    EXPECT_EQ(world.attempts[0].addr.address().to_string(), row.want_addr);
  }
}

// Keys, mouse events, typed characters and host controls are dropped, since they were meant for a
// moment that has passed. Clipboard text is state, so only the latest counts, and each file list
// is kept. What survives keeps its order.
TEST(DiscardStaleInput, KeepsTheNewestClipboardTextAndEveryFileList) {
  auto [tx, rx] = viewer_core::make_unbounded_queue<InputEvent>();
  tx.send(InputEvent::Key{.pressed = true});
  tx.send(InputEvent::ClipboardText{"old"});
  tx.send(InputEvent::MouseMove{1, 2});
  tx.send(InputEvent::SetClipboardFiles{{"/a"}});
  tx.send(InputEvent::ClipboardText{"new"});
  tx.send(InputEvent::HostControl{});
  tx.send(InputEvent::MouseScroll{});
  tx.send(InputEvent::SetClipboardFiles{{"/b"}});
  tx.send(InputEvent::TypeChar{});
  tx.send(InputEvent::MouseButton{});
  discard_stale_input(rx);
  std::vector<InputEvent> left;
  while (auto e = rx.try_receive()) left.push_back(std::move(*e));
  EXPECT_EQ(left, (std::vector<InputEvent>{InputEvent::SetClipboardFiles{{"/a"}}, InputEvent::ClipboardText{"new"},
                                           InputEvent::SetClipboardFiles{{"/b"}}}));
}

// Stale input is filtered before the pause starts, not after it, so what the user does during the
// pause is kept whole.
TEST_F(SessionTaskTest, InputQueuedDuringThePauseReachesTheNextAttempt) {
  world.plans = {AttemptPlan{.hold = true}, AttemptPlan{.hold = true}};
  start(code_args("127.0.0.1:4433"));
  run_until([&] { return world.attempt_running; });
  // The scripted attempt looks at its queue only when it starts, so these two events are still
  // waiting when it fails. The filter then drops the key and keeps the clipboard text.
  input_tx->send(InputEvent::Key{.pressed = true});
  input_tx->send(InputEvent::ClipboardText{"copied"});
  world.on_pause = [&] { input_tx->send(InputEvent::MouseMove{3, 4}); };
  world.let_go();
  run_until([&] { return world.attempts.size() == 2 && world.attempt_running; });
  EXPECT_EQ(world.attempts[1].input_at_start,
            (std::vector<InputEvent>{InputEvent::ClipboardText{"copied"}, InputEvent::MouseMove{3, 4}}));
  task->abort();
  run_to_end();
}

// Aborting at each place the task can wait: afterwards it has ended and nothing more
// reaches the page, not even from a sink the engine still holds.
TEST_F(SessionTaskTest, AbortAtEveryWait) {
  TestConductor conductor;
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> reached;
    bool ticket = false;
  };
  // The conductor's 5 s delay is longer than the 2 s timeout set by the World, so the request is
  // still open when the abort comes right after it has been counted.
  const Row rows[] = {
      {"resolving a ticket",
       [&] { conductor.script(test_conductor::Route::DeviceSession, {.status = 200, .body = "{}", .delay = 5s}); },
       [&] { return conductor.requests().size() == 1; }, true},
      {"looking the relay up", [&] { world.hold_lookup = true; }, [&] { return world.lookup_running; }},
      {"running an attempt", [&] { world.plans = {AttemptPlan{.pair = true, .hold = true}}; },
       [&] { return world.attempt_running; }},
      {"pausing", [&] { world.hold_sleep = true; }, [&] { return world.sleep_running; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the reports, flags and last sink of the previous row. The object stays in place, so
    // the pointers captured by its callbacks remain valid.
    world = World{};
    conductor.clear_requests();
    sign_in_at(conductor);
    row.arrange();
    start(row.ticket ? ticket_args() : code_args("relay.test:4433"));
    run_until(row.reached);
    task->abort();
    // Counted straight after the abort, so a report sent while the task winds down fails the check
    // as well.
    auto before = world.reports.size();
    // Plays an engine that still holds its sink and fires late. A sink exists only in the rows
    // where an attempt has begun: the running one and the pausing one.
    if (world.last_sink) (*world.last_sink)(viewer_core::ViewerEvent::Paired{});
    run_to_end();
    // Gives handlers still queued after the end a chance to run before the count is compared.
    io.run_for(20ms);
    EXPECT_EQ(world.reports.size(), before);
    conductor.clear_script(test_conductor::Route::DeviceSession);
  }
}

}  // namespace
}  // namespace kestrova::multi_session
