/*
 * Checks that state.json, the record and token in memory, and the keychain item stay in step
 * through start-up, saving and write_auth. The tests run in a test folder with a fake secret store
 * that can be told to fail chosen operations. The table tests arrange a starting state, make one
 * call, then compare memory, file, keychain item and log lines. Two further tests follow an
 * unmoved legacy token over several starts, and the last one saves from many threads at once.
 */
#include "kestrova/state/account_state.hpp"

#include "kestrova/state/secrets.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrova::state {
namespace {

using platform::SecretStoreError;
using platform::testing::FakeSecretStore;
using testing::golden;
using testing::LogCapture;
using testing::read_text;
using testing::write_text;
using Op = FakeSecretStore::Op;
using Faults = std::vector<std::pair<Op, SecretStoreError>>;
namespace fs = std::filesystem;

// Every token in these tests contains this marker, so a leak into the log is easy to see.
constexpr std::string_view kSecretMarker = "SECRET";

// A state.json that still carries the token itself; loading it is what sets off the move into the
// keychain.
const std::string kLegacyFile =
    R"({"rurevarav_url": null, "auth_token": "legacy-SECRET", "user_email": "ada@example.test"})";

// Expected log lines hold level, target and message, and are compared whole. Those ending in
// "error=" are completed by the row with the outermost error message, for example "parse {path}".
const std::string kLoadFailed = "warning viewer_app_lib couldn't load persisted state; starting fresh error=";
const std::string kMigrated = "info viewer_app_lib::state migrated auth token from state.json to OS keychain";
const std::string kMigrateFailed =
    "warning viewer_app_lib::state couldn't migrate auth token into keychain; leaving in state.json for now "
    "error=write auth-token to keychain";
const std::string kRewriteFailed =
    "warning viewer_app_lib::state failed to rewrite state.json post-migration error=write {tmp}";
const std::string kKeychainReadFailed =
    "warning viewer_app_lib couldn't read auth token from keychain; starting signed-out error=";

// Arguments follow the field order of Persisted: URL, token, email. An empty pair of braces stands
// for a null field.
Persisted rec(std::optional<std::string> url, std::optional<std::string> token,
              std::optional<std::string> email) {
  return Persisted{std::move(url), std::move(token), std::move(email)};
}

// Obstacles placed on disk. A folder at the path of state.json makes reading it fail, while a
// folder at the temporary path makes a save fail before state.json is replaced, so the old
// contents survive.
enum class Layout { Normal, NoFolder, FileIsFolder, TemporaryIsFolder };

class AccountStateTest : public testing::StateDirTest {
 protected:
  // Sets up what exists before the call under test. A fault lasts until the same operation is
  // given nullopt, so it also hits later calls within one test. FileIsFolder must come without
  // file bytes, because both claim the same path.
  void arrange(const std::optional<std::string>& file_bytes, const std::optional<std::string>& item,
               const Faults& faults, Layout layout) {
    if (file_bytes) write_text(file(), *file_bytes);
    if (item) secrets_->put(auth_token_item(), *item);
    for (auto [op, fault] : faults) secrets_->fail(op, fault);
    switch (layout) {
      case Layout::Normal: break;
      case Layout::NoFolder: make_unresolvable(); break;
      case Layout::FileIsFolder: fs::create_directories(file()); break;
      case Layout::TemporaryIsFolder: fs::create_directories(tmp_file()); break;
    }
  }
  // Fills in paths that are known only once the test folder exists. Only the first occurrence of
  // each placeholder is replaced, so an expected text can't use the same one twice.
  std::string expand(std::string text) const {
    for (auto [key, value] : {std::pair{std::string("{path}"), file().string()}, {"{tmp}", tmp_file().string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  }
  std::vector<std::string> expand(const std::vector<std::string>& lines) const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(expand(l));
    return out;
  }
  // Prints the offending line on failure, and keeps going so that all leaking lines are reported.
  static void expect_no_token_in(const std::vector<std::string>& lines) {
    for (const auto& l : lines) EXPECT_EQ(l.find(kSecretMarker), std::string::npos) << l;
  }
};

// One start-up case: the first five fields are the arrangement, the rest the expected outcome. The
// token inside record is a legacy one that has not been moved, whereas the separate token field is
// what the session is signed in with; when a move fails the two can differ.
struct StartRow {
  const char* name;
  std::optional<std::string> file;
  std::optional<std::string> item;
  Faults faults;
  Layout layout;
  Persisted record;
  std::optional<std::string> token;
  std::vector<std::string> logs;          // {path}, {tmp} stand for the two files
  std::optional<std::string> file_after;  // nullopt: no state.json file
  std::optional<std::string> item_after;
};

// Runs one load for each row. The rows show that a bad file costs only the record, since a token
// in the keychain still signs the user in, and that the file is left as it was unless a legacy
// token has been moved out of it.
TEST_F(AccountStateTest, StartUpFromFileAndKeychain) {
  // The nested user_email has the wrong type on purpose: it lies inside the value of an unknown
  // key, so the reader has to skip it instead of taking it for the real field or refusing the
  // file.
  const std::string unknown_keys =
      R"({"theme": "dark", "rurevarav_url": "https://u.test/", "x": {"user_email": 1}, "user_email": null})";
  // The older form goes by position: URL, token, email. With a null token there is nothing to
  // move, so the file keeps this form after loading.
  const std::string array_form = R"(["https://a.test", null, "ada@example.test"])";
  // A legacy token wins over an item already in the keychain, as "older-SECRET" is replaced. An
  // empty one counts as a token too: saving it deletes the item, so the start ends signed out but
  // still logs a migration. A null one is ignored and causes no rewrite.
  const StartRow rows[] = {
      {.name = "first start: no file, no item",
       .file = {}, .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = {}, .token = {}, .logs = {}, .file_after = {}, .item_after = {}},
      {.name = "no file, item present",
       .file = {}, .item = "kc-SECRET", .faults = {}, .layout = Layout::Normal,
       .record = {}, .token = "kc-SECRET", .logs = {}, .file_after = {}, .item_after = "kc-SECRET"},
      {.name = "empty file",
       .file = "", .item = "kc-SECRET", .faults = {}, .layout = Layout::Normal,
       .record = {}, .token = "kc-SECRET", .logs = {kLoadFailed + "parse {path}"}, .file_after = "",
       .item_after = "kc-SECRET"},
      {.name = "bad JSON",
       .file = R"({"rurevarav_url": )", .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = {}, .token = {}, .logs = {kLoadFailed + "parse {path}"},
       .file_after = R"({"rurevarav_url": )", .item_after = {}},
      {.name = "duplicate known key",
       .file = R"({"user_email": "a", "user_email": "b"})", .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = {}, .token = {}, .logs = {kLoadFailed + "parse {path}"},
       .file_after = R"({"user_email": "a", "user_email": "b"})", .item_after = {}},
      {.name = "array form",
       .file = array_form, .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = rec("https://a.test", {}, "ada@example.test"), .token = {}, .logs = {},
       .file_after = array_form, .item_after = {}},
      {.name = "unknown keys ignored, file untouched until a save",
       .file = unknown_keys, .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = rec("https://u.test/", {}, {}), .token = {}, .logs = {}, .file_after = unknown_keys,
       .item_after = {}},
      {.name = "legacy token moved",
       .file = kLegacyFile, .item = {}, .faults = {}, .layout = Layout::Normal,
       .record = rec({}, {}, "ada@example.test"), .token = "legacy-SECRET", .logs = {kMigrated},
       .file_after = golden("migrated.json"), .item_after = "legacy-SECRET"},
      {.name = "legacy token in the array form moved, file rewritten as an object",
       .file = R"([null, "legacy-SECRET", "ada@example.test"])", .item = "older-SECRET", .faults = {},
       .layout = Layout::Normal,
       .record = rec({}, {}, "ada@example.test"), .token = "legacy-SECRET", .logs = {kMigrated},
       .file_after = golden("migrated.json"), .item_after = "legacy-SECRET"},
      {.name = "empty legacy token deletes the item and signs out",
       .file = R"({"auth_token": "", "user_email": "ada@example.test"})", .item = "older-SECRET", .faults = {},
       .layout = Layout::Normal,
       .record = rec({}, {}, "ada@example.test"), .token = {}, .logs = {kMigrated},
       .file_after = golden("migrated.json"), .item_after = {}},
      {.name = "null legacy token is no token",
       .file = R"({"auth_token": null, "user_email": "ada@example.test"})", .item = {}, .faults = {},
       .layout = Layout::Normal,
       .record = rec({}, {}, "ada@example.test"), .token = {}, .logs = {},
       .file_after = R"({"auth_token": null, "user_email": "ada@example.test"})", .item_after = {}},
      {.name = "legacy move fails: token stays in the record only",
       .file = kLegacyFile, .item = {}, .faults = {{Op::Store, SecretStoreError::Failed}},
       .layout = Layout::Normal,
       .record = rec({}, "legacy-SECRET", "ada@example.test"), .token = {}, .logs = {kMigrateFailed},
       .file_after = kLegacyFile, .item_after = {}},
      {.name = "legacy move fails, item present: signed in with the item",
       .file = kLegacyFile, .item = "kc-SECRET", .faults = {{Op::Store, SecretStoreError::Failed}},
       .layout = Layout::Normal,
       .record = rec({}, "legacy-SECRET", "ada@example.test"), .token = "kc-SECRET", .logs = {kMigrateFailed},
       .file_after = kLegacyFile, .item_after = "kc-SECRET"},
      {.name = "legacy token moved but the rewrite fails",
       .file = kLegacyFile, .item = {}, .faults = {}, .layout = Layout::TemporaryIsFolder,
       .record = rec({}, {}, "ada@example.test"), .token = "legacy-SECRET", .logs = {kMigrated, kRewriteFailed},
       .file_after = kLegacyFile, .item_after = "legacy-SECRET"},
      {.name = "keychain unavailable",
       .file = kLegacyFile, .item = "kc-SECRET",
       .faults = {{Op::Store, SecretStoreError::Failed}, {Op::Lookup, SecretStoreError::Failed}},
       .layout = Layout::Normal,
       .record = rec({}, "legacy-SECRET", "ada@example.test"), .token = {},
       .logs = {kMigrateFailed, kKeychainReadFailed + "read auth-token from keychain"},
       .file_after = kLegacyFile, .item_after = "kc-SECRET"},
      {.name = "keychain item cannot be addressed",
       .file = {}, .item = {}, .faults = {{Op::Lookup, SecretStoreError::BadItem}}, .layout = Layout::Normal,
       .record = {}, .token = {}, .logs = {kKeychainReadFailed + "build keyring entry for auth-token"},
       .file_after = {}, .item_after = {}},
      {.name = "configuration folder unknown",
       .file = {}, .item = "kc-SECRET", .faults = {}, .layout = Layout::NoFolder,
       .record = {}, .token = "kc-SECRET", .logs = {kLoadFailed + "resolve app_config_dir"},
       .file_after = {}, .item_after = "kc-SECRET"},
      {.name = "state.json unreadable",
       .file = {}, .item = {}, .faults = {}, .layout = Layout::FileIsFolder,
       .record = {}, .token = {}, .logs = {kLoadFailed + "read {path}"}, .file_after = {}, .item_after = {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture has already been set up once for the whole test, so it is torn down first and
    // then set up anew. This keeps files, items and faults of one row from reaching the next.
    TearDown();
    SetUp();
    arrange(row.file, row.item, row.faults, row.layout);
    LogCapture log;

    auto data = load_account_state(env_);

    EXPECT_EQ(data->persisted(), row.record);
    EXPECT_EQ(data->auth_token(), row.token);
    EXPECT_EQ(log.lines(), expand(row.logs));
    // No value is expected both when state.json is absent and when a folder sits in its place.
    EXPECT_EQ(read_text(file()), row.file_after);
    EXPECT_EQ(secrets_->peek(auth_token_item()), row.item_after);
    expect_no_token_in(log.lines());
  }
}

// A token whose move failed is written again by every save until write_auth clears it,
// and the next start tries the move again.
TEST_F(AccountStateTest, UnmovedLegacyTokenTravelsUntilWriteAuth) {
  // The failing store keeps the legacy token in the record, which is the starting point for the
  // steps below.
  arrange(kLegacyFile, std::nullopt, {{Op::Store, SecretStoreError::Failed}}, Layout::Normal);
  LogCapture log;
  auto data = load_account_state(env_);
  ASSERT_EQ(data->persisted().auth_token, "legacy-SECRET");

  // Changes a different field, to show that a save carries the unmoved token along. Dropping it
  // here would lose the only copy, as the keychain never accepted it.
  data->update_persisted([](Persisted& p) { p.rurevarav_url = "https://conductor.test:8443"; });
  ASSERT_TRUE(save_persisted(env_, *data));
  const std::string with_token = R"({
  "rurevarav_url": "https://conductor.test:8443",
  "auth_token": "legacy-SECRET",
  "user_email": "ada@example.test"
})";
  EXPECT_EQ(read_text(file()), with_token);
  // A second save gives the same bytes, so saving does not itself use up or clear the token.
  ASSERT_TRUE(save_persisted(env_, *data));
  EXPECT_EQ(read_text(file()), with_token);

  // Still failing at the next start: the same again.
  data = load_account_state(env_);
  EXPECT_EQ(data->persisted().auth_token, "legacy-SECRET");
  EXPECT_EQ(read_text(file()), with_token);

  // Lifts the fault, so the keychain accepts writes from here on.
  secrets_->fail(Op::Store, std::nullopt);
  // A successful write_auth must clear the legacy token from record and file. If it stayed, the
  // next start would move "legacy-SECRET" into the keychain over "new-SECRET".
  ASSERT_TRUE(write_auth(env_, *data, "new-SECRET", "bob@example.test"));
  EXPECT_EQ(read_text(file()), R"({
  "rurevarav_url": "https://conductor.test:8443",
  "user_email": "bob@example.test"
})");
  EXPECT_EQ(secrets_->peek(auth_token_item()), "new-SECRET");

  // Drops the warnings from the two failed moves, so the check below sees this start alone. No
  // lines means that no move was tried.
  log.clear();
  data = load_account_state(env_);
  EXPECT_EQ(data->auth_token(), "new-SECRET");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  expect_no_token_in(log.lines());
}

// Here nothing is saved between the two starts, so the untouched legacy file alone has to be
// enough for the second attempt.
TEST_F(AccountStateTest, FailedMoveIsRetriedAtNextStart) {
  arrange(kLegacyFile, std::nullopt, {{Op::Store, SecretStoreError::Failed}}, Layout::Normal);
  LogCapture log;
  auto data = load_account_state(env_);
  // The token is still in the record, but the user is not signed in with it: the session takes its
  // token from the keychain, which is empty.
  EXPECT_EQ(data->auth_token(), std::nullopt);

  secrets_->fail(Op::Store, std::nullopt);
  data = load_account_state(env_);
  EXPECT_EQ(data->auth_token(), "legacy-SECRET");
  EXPECT_EQ(read_text(file()), golden("migrated.json"));
  // One line from each start, in order: the failure, then the successful move.
  EXPECT_EQ(log.lines(), expand(std::vector<std::string>{kMigrateFailed, kMigrated}));
  expect_no_token_in(log.lines());
}

// One write_auth case: token, email, faults and layout go in, the rest is expected afterwards.
// Here memory is the session token held by AppData, and item is what the keychain holds.
struct WriteRow {
  const char* name;
  std::optional<std::string> token;
  std::optional<std::string> email;
  Faults faults;
  Layout layout;
  std::optional<std::string> error;  // the text for the page; {tmp} as above
  std::optional<std::string> memory;
  std::optional<std::string> item;
  Persisted record;
  std::string file_after;
};

// The failure rows prove the order. When the keychain refuses, nothing else has changed; when only
// the save fails, keychain, memory and record already hold the new values and the file alone is
// old.
TEST_F(AccountStateTest, WriteAuthChangesKeychainMemoryRecordFileInOrder) {
  // Signed in as "old", with a legacy token left in the record by a failed move.
  const Persisted before = rec("https://c.test", "legacy-SECRET", "old@example.test");
  const std::string before_file = *serialise_persisted(before);
  // Spelled out by hand instead of built with serialise_persisted, so the layout itself is
  // checked: a null email is still written, while a missing token leaves out its key.
  const std::string url_only = "{\n  \"rurevarav_url\": \"https://c.test\",\n  \"user_email\": null\n}";
  const std::string url_ada =
      "{\n  \"rurevarav_url\": \"https://c.test\",\n  \"user_email\": \"ada@example.test\"\n}";
  // An empty token goes down the delete path, which is why its failing row sets a fault on Remove
  // and not on Store. On success the keychain has no item, yet memory holds an empty string and
  // not nullopt, unlike signing out.
  const WriteRow rows[] = {
      {.name = "sign in", .token = "new-SECRET", .email = "ada@example.test", .faults = {},
       .layout = Layout::Normal, .error = {}, .memory = "new-SECRET", .item = "new-SECRET",
       .record = rec("https://c.test", {}, "ada@example.test"), .file_after = url_ada},
      {.name = "sign out", .token = {}, .email = {}, .faults = {}, .layout = Layout::Normal, .error = {},
       .memory = {}, .item = {}, .record = rec("https://c.test", {}, {}), .file_after = url_only},
      {.name = "empty token deletes the item yet counts as signed in", .token = "", .email = "ada@example.test",
       .faults = {}, .layout = Layout::Normal, .error = {}, .memory = "", .item = {},
       .record = rec("https://c.test", {}, "ada@example.test"), .file_after = url_ada},
      {.name = "keychain refuses the write", .token = "new-SECRET", .email = "ada@example.test",
       .faults = {{Op::Store, SecretStoreError::Failed}}, .layout = Layout::Normal,
       .error = "write auth-token to keychain", .memory = "old-SECRET", .item = "old-SECRET", .record = before,
       .file_after = before_file},
      {.name = "keychain refuses the delete", .token = {}, .email = {},
       .faults = {{Op::Remove, SecretStoreError::Failed}}, .layout = Layout::Normal,
       .error = "delete auth-token from keychain", .memory = "old-SECRET", .item = "old-SECRET",
       .record = before, .file_after = before_file},
      {.name = "empty token, keychain refuses the delete", .token = "", .email = {},
       .faults = {{Op::Remove, SecretStoreError::Failed}}, .layout = Layout::Normal,
       .error = "delete auth-token from keychain", .memory = "old-SECRET", .item = "old-SECRET",
       .record = before, .file_after = before_file},
      {.name = "item cannot be addressed", .token = "new-SECRET", .email = {},
       .faults = {{Op::Store, SecretStoreError::BadItem}}, .layout = Layout::Normal,
       .error = "build keyring entry for auth-token", .memory = "old-SECRET", .item = "old-SECRET",
       .record = before, .file_after = before_file},
      {.name = "only the save fails", .token = "new-SECRET", .email = "ada@example.test", .faults = {},
       .layout = Layout::TemporaryIsFolder, .error = "failed to save state: write {tmp}",
       .memory = "new-SECRET", .item = "new-SECRET", .record = rec("https://c.test", {}, "ada@example.test"),
       .file_after = before_file},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    arrange(before_file, "old-SECRET", row.faults, row.layout);
    // Built directly and not by loading, because a load would move the legacy token into the
    // keychain and clear it before write_auth runs.
    AppData data(before, "old-SECRET");
    LogCapture log;

    auto r = write_auth(env_, data, row.token, row.email);

    if (row.error) {
      // A fatal check: if it fails, the test ends here and the remaining rows are not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), expand(*row.error));
    } else {
      EXPECT_TRUE(r) << r.error().chain();
    }
    EXPECT_EQ(data.auth_token(), row.memory);
    EXPECT_EQ(secrets_->peek(auth_token_item()), row.item);
    EXPECT_EQ(data.persisted(), row.record);
    EXPECT_EQ(read_text(file()), row.file_after);
    // Failures are reported through the result alone; write_auth adds no log line of its own in
    // any row.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
}

// Overlapping saves from many threads leave one whole state: the newest.
TEST_F(AccountStateTest, ConcurrentSavesEndInOneWholeState) {
  AppData data(Persisted{}, std::nullopt);
  constexpr int kThreads = 100;
  std::vector<std::thread> threads;
  // One int for each thread, sized before any starts, so each writes its own element without a
  // lock. A vector of bool would pack neighbours into shared bytes and make these writes race.
  std::vector<int> failures(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop goes on changing it while threads run.
    threads.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      if (i % 2 == 0) {
        failures[i] = !write_auth(env_, data, "tok-SECRET-" + n, "user" + n + "@example.test");
      } else {
        data.update_persisted([&](Persisted& p) { p.rurevarav_url = "https://c" + n + ".test"; });
        failures[i] = !save_persisted(env_, data);
      }
    });
  }
  // All threads must have finished before the failures and the final state can be read without a
  // race.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 1), 0);

  auto bytes = read_text(file());
  ASSERT_TRUE(bytes);
  auto on_disk = parse_persisted(*bytes);
  ASSERT_TRUE(on_disk) << *bytes;
  EXPECT_EQ(*on_disk, data.persisted());
  // Comparing bytes as well as the parsed record also catches differences in layout that parsing
  // would hide.
  EXPECT_EQ(*bytes, *serialise_persisted(data.persisted()));
  // A finished save leaves no temporary file behind, even after 100 overlapping ones.
  EXPECT_FALSE(fs::exists(tmp_file()));
}

}  // namespace
}  // namespace kestrova::state
