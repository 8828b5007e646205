// The session registry: sends to a session's queues, its entries, multi_list and the
// lifecycle record.

#include "kestrova/multi_session/multi_session_state.hpp"
#include "kestrova/viewer_core/run_session.hpp"
#include "kestrova/rurevarav/records.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "recording_emitter.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrova::multi_session {
namespace {

proto::InputEvent key_a() { return proto::input_event::Key{.key = proto::Key::KeyA, .pressed = true}; }

// A registry entry together with the receiving ends of its two queues. Holding the receivers
// stands for a running session task; destroying one makes later sends to that queue fail.
struct OpenEntry {
  SessionEntry entry;
  viewer_core::InputQueue input;
  viewer_core::FileOpQueue file_ops;
};

// Fills both senders of the entry and hands the receivers back beside it. A test that takes just
// .entry from the returned temporary drops the receivers in the same statement, so its entry is
// registered but can no longer be sent to.
OpenEntry open_entry(std::optional<std::string> device = std::nullopt, std::optional<std::string> label = {}) {
  auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
  auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
  SessionEntry e;
  e.input_tx = std::move(input_tx);
  e.file_op_tx = std::move(file_tx);
  e.target_device_id = std::move(device);
  e.target_label = std::move(label);
  return {std::move(e), std::move(input_rx), std::move(file_rx)};
}

TEST(Registry, TrySendInput) {
  MultiSessionState state;
  EXPECT_FALSE(state.try_send_input("nobody", key_a()));

  auto open = open_entry();
  state.insert("s1", std::move(open.entry));
  EXPECT_TRUE(state.try_send_input("s1", key_a()));
  EXPECT_EQ(open.input.try_receive(), key_a());

  // A default entry has no senders, so the send fails although the id is registered.
  state.insert("bare", SessionEntry{});
  EXPECT_FALSE(state.try_send_input("bare", key_a()));

  {
    test_support::LogCapture log("%l %n %v");
    // The session task has ended: its receivers are gone.
    { auto gone = std::move(open.input); }
    // The id is still registered here and just its receiver is gone; after the remove below the id
    // itself is unknown. Both cases return false, and neither may write a log line.
    EXPECT_FALSE(state.try_send_input("s1", key_a()));
    state.remove("s1");
    EXPECT_FALSE(state.try_send_input("s1", key_a()));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(Registry, CommandSendsAndTheirErrors) {
  MultiSessionState state;
  auto open = open_entry();
  state.insert("s1", std::move(open.entry));
  SessionEntry no_queues;
  state.insert("bare", std::move(no_queues));
  const proto::FileStreamClient credit = proto::file_stream_client::DownloadCredit{.transfer_id = 1, .bytes = 0};

  // The result sits in the row itself, so all the sends have run, in the order listed, before the
  // loop checks the first one.
  struct Row {
    const char* name;
    Result<void> got;
    const char* error;  // nullptr: success
  };
  // Three outcomes are kept apart: a live queue accepts the value, an id that is not registered
  // (the empty string too) is "not running", and a registered entry without that sender is "not
  // ready" with a text naming the queue.
  const Row rows[] = {
      {"input", state.send_input("s1", key_a()), nullptr},
      {"file op", state.send_file_op("s1", credit), nullptr},
      {"input unknown id", state.send_input("s2", key_a()), "session not running"},
      {"file op unknown id", state.send_file_op("", credit), "session not running"},
      {"input not ready", state.send_input("bare", key_a()), "session input not ready"},
      {"file op not ready", state.send_file_op("bare", credit), "session file-op channel not ready"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.error) {
      ASSERT_FALSE(row.got);
      EXPECT_EQ(row.got.error().message(), row.error);
    } else {
      EXPECT_TRUE(row.got);
    }
  }
  // One event means that the refused sends to "s2" and "bare" left nothing in the queue of "s1".
  EXPECT_EQ(open.input.size(), 1u);
  EXPECT_EQ(open.file_ops.try_receive(), credit);

  { auto gone = std::move(open.file_ops); }
  // The entry and its sender still exist, yet a queue without a receiver gives the same text as an
  // unknown id, not the "not ready" one.
  auto after = state.send_file_op("s1", credit);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "session not running");
  EXPECT_TRUE(state.send_input("s1", key_a()));  // the input receiver still lives
}

TEST(Registry, InsertReplacesAndRemoveGivesTheEntryBack) {
  MultiSessionState state;
  // insert returns the entry it displaced, so an empty result means that the id was free.
  EXPECT_FALSE(state.insert("s1", open_entry("dev-1").entry));
  auto replaced = state.insert("s1", open_entry("dev-2").entry);
  ASSERT_TRUE(replaced);
  // The displaced entry is the old one: "dev-1" comes back and "dev-2" stays registered, as the
  // remove below confirms.
  EXPECT_EQ(replaced->target_device_id, "dev-1");
  EXPECT_EQ(state.size(), 1u);
  auto removed = state.remove("s1");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->target_device_id, "dev-2");
  EXPECT_FALSE(state.remove("s1"));
}

TEST(Registry, ListReportsEveryEntryAsConnected) {
  MultiSessionState state;
  EXPECT_TRUE(state.list().empty());
  state.insert("a", open_entry("dev-a", "Office").entry);
  state.insert("b", open_entry().entry);
  auto list = state.list();
  // The test does not count on the order in which list() walks the entries, so it sorts by id
  // before comparing.
  std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.session_id < y.session_id; });
  // The status is a constant of the listing, not a probe of the session: both entries lost their
  // receivers at insertion and are still reported as connected. Entry "b" was opened without
  // device or label, so those fields stay unset.
  EXPECT_EQ(list, (std::vector<MultiSessionEvent>{
                      {.session_id = "a", .status = LifecycleStatus::connected, .target_device_id = "dev-a",
                       .target_label = "Office"},
                      {.session_id = "b", .status = LifecycleStatus::connected},
                  }));
}

TEST(Registry, NativeDecodeFlagIsLoggedOnlyForOpenSessions) {
  MultiSessionState state;
  state.insert("s1", open_entry().entry);
  // Starts after the insert, so the capture holds just what the flag calls write.
  test_support::LogCapture log("%l %n %v");
  EXPECT_FALSE(state.set_native_decode("other", true));
  EXPECT_TRUE(state.set_native_decode("s1", true));
  EXPECT_TRUE(state.set_native_decode("s1", true));
  // Two equal lines for two equal calls: the log follows calls, not changes of the value. The
  // refused call for "other" adds none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info viewer_app_lib::multi_session set_native_decode session_id=s1 enabled=true",
                             "info viewer_app_lib::multi_session set_native_decode session_id=s1 enabled=true",
                         }));
}

TEST(Registry, ConcurrentInsertsSendsAndListsKeepOneEntryPerId) {
  MultiSessionState state;
  std::vector<std::thread> threads;
  // Keeps the input receivers alive so that the sends below meet open queues. Each thread appends
  // to its own slot, so the vectors need no lock.
  std::vector<viewer_core::InputQueue> kept[4];
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto open = open_entry();
        kept[t].push_back(std::move(open.input));
        // All four threads share ten ids; 200 rounds make each thread insert every id 20 times, so
        // replacements of the same entry overlap constantly.
        const std::string id = "s" + std::to_string(i % 10);
        state.insert(id, std::move(open.entry));
        (void)state.try_send_input(id, key_a());
        (void)state.list();
        // Removes a different id from the one just inserted: i = 7 inserts "s7" and removes "s0",
        // i = 14 inserts "s4" and removes "s7".
        if (i % 7 == 0) state.remove("s" + std::to_string((i + 3) % 10));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Which ids survive the race depends on timing, so all ten are inserted again first. A count of
  // exactly ten then shows that no id is held twice.
  for (int i = 0; i < 10; ++i) state.insert("s" + std::to_string(i), open_entry().entry);
  EXPECT_EQ(state.list().size(), 10u);
}

TEST(LifecycleRecord, Json) {
  struct Row {
    const char* name;
    MultiSessionEvent event;
    const char* json;
  };
  // The comparison is on text, so the key order counts too. Unset target and error fields are
  // written as null, while an unset effective_policy is left out altogether, and so are unset
  // flags inside a policy that is present. A quote in the id is escaped; the umlaut goes out
  // unescaped.
  const Row rows[] = {
      {"connecting, nothing known", {.session_id = "s1", .status = LifecycleStatus::connecting},
       R"({"session_id":"s1","status":"connecting","target_device_id":null,"target_label":null,"error":null})"},
      {"error with targets",
       {.session_id = "t\"1",
        .status = LifecycleStatus::error,
        .target_device_id = "dev",
        .target_label = "Büro",
        .error = "cannot resolve relay: x"},
       R"({"session_id":"t\"1","status":"error","target_device_id":"dev","target_label":"Büro","error":"cannot resolve relay: x"})"},
      {"policy {}",
       {.session_id = "s1", .status = LifecycleStatus::connected, .effective_policy = LifecyclePolicy{}},
       R"({"session_id":"s1","status":"connected","target_device_id":null,"target_label":null,"error":null,"effective_policy":{}})"},
      {"policy partial",
       {.session_id = "s1",
        .status = LifecycleStatus::connected,
        .effective_policy = LifecyclePolicy{.show_remote_cursor = false, .allow_clipboard = true}},
       R"({"session_id":"s1","status":"connected","target_device_id":null,"target_label":null,"error":null,"effective_policy":{"show_remote_cursor":false,"allow_clipboard":true}})"},
      {"policy full",
       {.session_id = "s1",
        .status = LifecycleStatus::connected,
        .effective_policy = LifecyclePolicy{true, false, true, false, true, false, true}},
       R"({"session_id":"s1","status":"connected","target_device_id":null,"target_label":null,"error":null,"effective_policy":{"remove_remote_wallpaper":true,"show_remote_cursor":false,"allow_input_blocking":true,"allow_audio":false,"allow_blackout":true,"allow_clipboard":false,"allow_file_transfer":true}})"},
      {"idle", {.session_id = "", .status = LifecycleStatus::idle},
       R"({"session_id":"","status":"idle","target_device_id":null,"target_label":null,"error":null})"},
      {"disconnected", {.session_id = "s", .status = LifecycleStatus::disconnected},
       R"({"session_id":"s","status":"disconnected","target_device_id":null,"target_label":null,"error":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lifecycle_json(row.event), row.json);
  }
}

TEST(LifecycleRecord, PolicyCarriesEveryFlagOfTheConductor) {
  // Four flags are set, with both true and false among them, and three are left alone. The
  // expected policy leaves the same three unset, so a missing flag must not turn into false.
  rurevarav::ViewerPolicySnapshot snapshot;
  snapshot.remove_remote_wallpaper = true;
  snapshot.allow_input_blocking = false;
  snapshot.allow_clipboard = false;
  snapshot.allow_file_transfer = true;
  EXPECT_EQ(lifecycle_policy(snapshot), (LifecyclePolicy{.remove_remote_wallpaper = true,
                                                         .allow_input_blocking = false,
                                                         .allow_clipboard = false,
                                                         .allow_file_transfer = true}));
}

TEST(LifecycleRecord, EmitAndItsFailure) {
  testing::RecordingEmitter emitter;
  emit_lifecycle(emitter, {.session_id = "s1", .status = LifecycleStatus::disconnected});
  EXPECT_EQ(emitter.events(),
            (std::vector<testing::EmittedEvent>{
                {"multi-session-lifecycle",
                 R"({"session_id":"s1","status":"disconnected","target_device_id":null,"target_label":null,"error":null})"}}));
  // Opened after the successful emit, so the expected list covers the failing one alone.
  test_support::LogCapture log("%l %n %v");
  emitter.fail_with = "bridge closed";
  // A failed delivery ends as one warning that carries the event name and the emitter's error text
  // in quotes.
  emit_lifecycle(emitter, {.session_id = "s1", .status = LifecycleStatus::connecting});
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             R"(warning viewer_app_lib::multi_session emit multi-session-lifecycle failed error="bridge closed")"});
}

}  // namespace
}  // namespace kestrova::multi_session
