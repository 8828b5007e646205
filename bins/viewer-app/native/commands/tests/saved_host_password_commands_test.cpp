// The three saved-host password commands as the page calls them, on the private Secret
// Service of scripts/with-test-session (argument errors need none).
#include "dispatcher_fixture.hpp"
#include "kestrova/platform/libsecret_store.hpp"

#include <unistd.h>

namespace kestrova::commands {
namespace {

using nlohmann::json;
using testing::DispatcherTest;

// An unset variable and a value other than "1" both give false, so a run outside the wrapper
// script skips the keychain test and does not fail.
bool in_test_session() {
  const char* v = std::getenv("KR_IN_TEST_SESSION");
  return v != nullptr && std::string(v) == "1";
}

class SavedHostPasswordCommandsTest : public DispatcherTest {};

TEST_F(SavedHostPasswordCommandsTest, StoreReadDeleteInTheSecretService) {
  if (!in_test_session()) GTEST_SKIP() << "needs scripts/with-test-session";
  // The real store has to be in place before the first call below.
  services->env.secrets = std::make_shared<platform::LibsecretStore>();
  // The process id in both names keeps two runs on one Secret Service from touching each other's
  // entries.
  const std::string id = fmt::format("entry-{}", ::getpid());
  const std::string other = fmt::format("other-{}", ::getpid());

  // A password that was never stored reads as a successful JSON null, which the page can tell from
  // an error.
  auto missing = call("saved_host_password_read", {{"id", id}});
  ASSERT_TRUE(missing.ok) << missing.text;
  EXPECT_EQ(missing.json(), nullptr);

  // The spaces around the password must come back untouched: nothing on the way may trim it.
  ASSERT_TRUE(call("saved_host_password_store", {{"id", id}, {"password", "  s3cret "}}).ok);
  ASSERT_TRUE(call("saved_host_password_store", {{"id", other}, {"password", "x"}}).ok);
  EXPECT_EQ(call("saved_host_password_read", {{"id", id}}).json(), "  s3cret ");

  ASSERT_TRUE(call("saved_host_password_delete", {{"id", id}}).ok);
  EXPECT_EQ(call("saved_host_password_read", {{"id", id}}).json(), nullptr);
  // The second entry shows that a delete removes just the id it was given.
  EXPECT_EQ(call("saved_host_password_read", {{"id", other}}).json(), "x");
  auto again = call("saved_host_password_delete", {{"id", id}});
  EXPECT_TRUE(again.ok) << "deleting what is gone is not an error: " << again.text;
  ASSERT_TRUE(call("saved_host_password_delete", {{"id", other}}).ok);
}

TEST_F(SavedHostPasswordCommandsTest, RefusedArguments) {
  struct Case {
    const char* command;
    json args;
  };
  // In order: no password, empty id, no id, id of the wrong type, empty id on delete.
  const Case cases[] = {{"saved_host_password_store", {{"id", "e"}}},
                        {"saved_host_password_store", {{"id", ""}, {"password", "p"}}},
                        {"saved_host_password_read", json::object()},
                        {"saved_host_password_read", {{"id", 7}}},
                        {"saved_host_password_delete", {{"id", ""}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    auto answer = call(c.command, c.args);
    // Checked first, so that the refusal below comes from a command that was really reached.
    ASSERT_TRUE(answer.dispatched);
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
  }
}

}  // namespace
}  // namespace kestrova::commands
