// Runs against the private Secret Service that scripts/with-test-session starts.
#include "kestrova/platform/libsecret_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrova::platform {
namespace {

bool in_test_session() {
  const char* v = std::getenv("KR_IN_TEST_SESSION");
  return v != nullptr && std::string(v) == "1";
}

// Tests run in parallel against one keyring, so each uses its own account name.
SecretItem item_for(const std::string& name) {
  return {"kestrova-viewer-test", fmt::format("{}-{}", name, ::getpid())};
}

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_session()) GTEST_SKIP() << "needs scripts/with-test-session";
  }
  LibsecretStore store_;
};

TEST_F(LibsecretStoreTest, StoresReplacesReadsAndDeletes) {
  const SecretItem item = item_for("roundtrip");
  const SecretItem neighbour = item_for("neighbour");

  auto before = store_.lookup(item);
  ASSERT_TRUE(before) << before.error().chain();
  EXPECT_EQ(*before, std::nullopt);
  auto remove_missing = store_.remove(item);
  ASSERT_TRUE(remove_missing) << remove_missing.error().chain();
  EXPECT_FALSE(*remove_missing);

  ASSERT_TRUE(store_.store(item, "tok-1"));
  ASSERT_TRUE(store_.store(neighbour, "other"));
  EXPECT_EQ(*store_.lookup(item), "tok-1");

  // Storing again replaces the secret of the one item.
  ASSERT_TRUE(store_.store(item, "t\xc3\xb6k-2 with spaces"));
  EXPECT_EQ(*store_.lookup(item), "t\xc3\xb6k-2 with spaces");
  EXPECT_EQ(*store_.lookup(neighbour), "other");

  auto removed = store_.remove(item);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(*store_.lookup(item), std::nullopt);
  EXPECT_EQ(*store_.lookup(neighbour), "other");
  EXPECT_TRUE(*store_.remove(neighbour));
}

// Checked before any D-Bus traffic, so this needs no Secret Service.
TEST(LibsecretStore, ItemThatCannotBeNamedIsRefused) {
  LibsecretStore store;
  const SecretItem bad[] = {{"", "auth-token"}, {"kestrova-viewer", ""}, {"kestrova-viewer", "\xff"}};
  for (const auto& item : bad) {
    SCOPED_TRACE(item.service + "/" + item.account);
    EXPECT_TRUE(store.store(item, "x").error().is(SecretStoreError::BadItem));
    EXPECT_TRUE(store.lookup(item).error().is(SecretStoreError::BadItem));
    EXPECT_TRUE(store.remove(item).error().is(SecretStoreError::BadItem));
  }
}

// Without a Secret Service a lookup must fail, not pass for "no item". Run in a fresh
// process, since libsecret keeps its first connection for the life of the process.
TEST_F(LibsecretStoreTest, UnreachableServiceIsAnErrorNotAbsent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-bus", 1);
        LibsecretStore store;
        auto r = store.lookup(item_for("unreachable"));
        int code = 3;
        if (!r) code = r.error().is(SecretStoreError::Failed) ? 0 : 1;
        else code = *r ? 2 : 4;
        std::_Exit(code);  // skip exit handlers: the child only reports
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrova::platform
