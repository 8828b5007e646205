// The page-core contract file describes every page event the core writes: each payload
// of the sink and of the lifecycle emitter matches its event's type, key order included.

#include "contract_checker.hpp"
#include "kestrova/multi_session/event_sink.hpp"
#include "kestrova/multi_session/lifecycle.hpp"
#include "kestrova/multi_session/page_events.hpp"
#include "kestrova/multi_session/session_commands.hpp"
#include "page_event_rows.hpp"

#include <gtest/gtest.h>

namespace kestrova::multi_session {
namespace {

using testing::ContractChecker;
using testing::RecordingEmitter;

// The file is parsed once, on first use, and shared by the tests. If the constructor throws, the
// static stays uninitialised and the next call tries again.
const ContractChecker& contract() {
  static const ContractChecker checker(KR_CONTRACT_FILE);
  return checker;
}

// With nothing recorded the loop passes without checking anything, which is why tests expecting a
// fixed number of events assert the count first.
void expect_matches(const RecordingEmitter& emitter) {
  for (const auto& e : emitter.events()) {
    SCOPED_TRACE(e.name);
    const auto problem = contract().check_event(e.name, e.payload);
    // The message is only built when the expectation fails, so problem is dereferenced only when
    // it holds a text.
    EXPECT_FALSE(problem) << *problem;
  }
}

TEST(PageCoreContract, EverySessionEventOfTheSink) {
  for (const auto& row : testing::page_event_rows()) {
    SCOPED_TRACE(row.name);
    // A fresh emitter for each row keeps a mismatch tied to the row named in the trace.
    auto emitter = std::make_shared<RecordingEmitter>();
    on_session_event({.events = emitter,
                      .relay = RelayInfo{.display_name = "Frankfurt 1", .region = "eu-central"},
                      .session_id = "s1"},
                     row.event);
    expect_matches(*emitter);
  }
}

// The form the app sends: chunk bytes held in the core, named by ref and length.
TEST(PageCoreContract, HeldFileChunks) {
  auto emitter = std::make_shared<RecordingEmitter>();
  const SessionSinkContext context{.events = emitter, .session_id = "s1", .held_chunks = std::make_shared<shell::HeldChunks>()};
  on_session_event(context, viewer_core::ViewerEvent::FileTransferChunk{.bytes = {1, 2}, .transfer_id = 9, .offset = 70});
  // The first chunk covers offsets 70 and 71, so the closing one starts at 72. It has no bytes,
  // which checks that an empty chunk still gives a payload of the contract's form.
  on_session_event(context, viewer_core::ViewerEvent::FileTransferChunk{.bytes = {}, .transfer_id = 9, .offset = 72, .eof = true});
  ASSERT_EQ(emitter->events().size(), 2u);
  expect_matches(*emitter);
}

// Three shapes of the same record: with message and countdown, with a message alone, and with
// neither, so the unset fields are checked as well as the set ones.
TEST(PageCoreContract, StatusRecordsOfTheReconnectLoop) {
  RecordingEmitter emitter;
  emit(emitter, {.status = SessionStatus::reconnecting,
                 .message = "connection lost",
                 .session_id = "s1",
                 .reconnect_remaining_secs = 14});
  emit(emitter, {.status = SessionStatus::error, .message = "session ended", .session_id = "s1"});
  emit(emitter, {.status = SessionStatus::idle, .session_id = "s1"});
  ASSERT_EQ(emitter.events().size(), 3u);
  expect_matches(emitter);
}

// The optional parts vary from record to record: a bare one, one with target and default policy,
// one with the policy's flags set but no target, and one with an error text.
TEST(PageCoreContract, LifecycleRecords) {
  RecordingEmitter emitter;
  emit_lifecycle(emitter, {.session_id = "s1", .status = LifecycleStatus::connecting});
  emit_lifecycle(emitter, {.session_id = "s1",
                           .status = LifecycleStatus::connected,
                           .target_device_id = "d",
                           .target_label = "Office",
                           .effective_policy = LifecyclePolicy{}});
  emit_lifecycle(emitter, {.session_id = "s1",
                           .status = LifecycleStatus::connected,
                           .effective_policy = LifecyclePolicy{.remove_remote_wallpaper = true,
                                                               .show_remote_cursor = false,
                                                               .allow_input_blocking = true,
                                                               .allow_audio = false,
                                                               .allow_blackout = true,
                                                               .allow_clipboard = false,
                                                               .allow_file_transfer = true}});
  emit_lifecycle(emitter, {.session_id = "s1", .status = LifecycleStatus::error, .error = "cannot resolve relay: x"});
  expect_matches(emitter);
}

TEST(PageCoreContract, MultiListAnswer) {
  MultiSessionState registry;
  // No result means no problem, so this line expects a registry without sessions to give a valid
  // answer.
  EXPECT_FALSE(contract().check_answer("multi_list", multi_list(registry)));
  SessionEntry a;
  a.target_label = "Office";
  registry.insert("a", std::move(a));
  // The second entry is left at its defaults, so the answer holds one session with a label and one
  // without.
  registry.insert("b", SessionEntry{});
  const auto answer = multi_list(registry);
  const auto problem = contract().check_answer("multi_list", answer);
  EXPECT_FALSE(problem) << *problem;
}

// Tests the checker itself: if it accepted everything, the tests above would pass whatever the
// core wrote. The rows are payloads it has to refuse, among them wrong key order, a missing key,
// an extra key, and a level of 256, one past the largest byte.
TEST(PageCoreContract, CheckerRefusesWhatTheContractDoesNotAllow) {
  struct Row {
    const char* event;
    const char* payload;
  };
  const Row rows[] = {
      {"multi-cursor-event", R"({"session_id":"s1","cursor":"default"})"},       // key order
      {"multi-cursor-event", R"({"cursor":"hand","session_id":"s1"})"},          // not a cursor name
      {"multi-host-locked-event", R"({"locked":true})"},                         // missing key
      {"multi-host-locked-event", R"({"locked":true,"session_id":"s","x":1})"},  // unknown key
      {"multi-file-transfer-pressure-event", R"({"session_id":"s","level":256})"},
      {"multi-session-lifecycle",
       R"({"session_id":"s","status":"connected","target_device_id":null,"target_label":null,"error":null,"effective_policy":null})"},
      {"session-event", R"({"status":"idle","message":null,"path":null,"relay":null})"},  // not a page event
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    // Only the refusal is required; the wording of the reason is left open.
    EXPECT_TRUE(contract().check_event(row.event, row.payload));
  }
}

}  // namespace
}  // namespace kestrova::multi_session
