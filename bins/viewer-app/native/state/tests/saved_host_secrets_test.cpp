// The keychain steps run against the private Secret Service of scripts/with-test-session;
// the failure wording against the in-memory fake.
#include "kestrova/state/saved_host_secrets.hpp"

#include "kestrova/platform/libsecret_store.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrova::state {
namespace {

using platform::SecretStoreError;
using platform::testing::FakeSecretStore;

// Only the exact value "1" counts. The null check must come first, as building a std::string from
// a null pointer is undefined.
bool in_test_session() {
  const char* v = std::getenv("KR_IN_TEST_SESSION");
  return v != nullptr && std::string(v) == "1";
}

// Parallel test processes share the keyring: ids carry the process id.
std::string entry_id(const std::string& name) { return fmt::format("{}-{}", name, ::getpid()); }

TEST(SavedHostSecrets, EachEntryHasItsOwnPasswordInTheSecretService) {
  // GTEST_SKIP returns from the test body, so outside the session no store is even constructed.
  if (!in_test_session()) GTEST_SKIP() << "needs scripts/with-test-session";
  platform::LibsecretStore store;
  const auto a = entry_id("host-a");
  const auto b = entry_id("host-b");

  // The star unwraps the result of the call; the nullopt inside means that the lookup worked and
  // found nothing, which is different from a failed lookup.
  ASSERT_EQ(*load_saved_host_password(store, a), std::nullopt);
  ASSERT_TRUE(delete_saved_host_password(store, a)) << "a missing item counts as deleted";

  ASSERT_TRUE(save_saved_host_password(store, a, " pw with spaces "));
  ASSERT_TRUE(save_saved_host_password(store, b, "other"));
  EXPECT_EQ(*load_saved_host_password(store, a), " pw with spaces ");
  // Saving again under the same id must replace the password. Spaces at the ends and non-ASCII
  // bytes have to come back unchanged.
  ASSERT_TRUE(save_saved_host_password(store, a, "p\xc3\xa1ss-2"));
  EXPECT_EQ(*load_saved_host_password(store, a), "p\xc3\xa1ss-2");

  ASSERT_TRUE(delete_saved_host_password(store, a));
  EXPECT_EQ(*load_saved_host_password(store, a), std::nullopt);
  // The second entry must survive both the replacement and the deletion of the first.
  EXPECT_EQ(*load_saved_host_password(store, b), "other");
  ASSERT_TRUE(delete_saved_host_password(store, b));
}

TEST(SavedHostSecrets, FailuresNameTheStep) {
  FakeSecretStore store;
  EXPECT_EQ(save_saved_host_password(store, "", "x").error().message(), "saved-host id is empty");
  EXPECT_EQ(load_saved_host_password(store, "").error().message(), "saved-host id is empty");
  EXPECT_EQ(delete_saved_host_password(store, "").error().message(), "saved-host id is empty");
  // An empty id has to be refused before the store is reached, so the three call counts together
  // are still 0.
  EXPECT_EQ(store.calls(FakeSecretStore::Op::Store) + store.calls(FakeSecretStore::Op::Lookup) +
                store.calls(FakeSecretStore::Op::Remove),
            0);

  // The wording depends on the kind of error as well as on the step: Failed yields the read or
  // write message, whereas BadItem yields the one about building the entry.
  store.fail(FakeSecretStore::Op::Store, SecretStoreError::Failed);
  store.fail(FakeSecretStore::Op::Lookup, SecretStoreError::Failed);
  store.fail(FakeSecretStore::Op::Remove, SecretStoreError::BadItem);
  EXPECT_EQ(save_saved_host_password(store, "e1", "x").error().message(),
            "write saved-host password to keychain");
  EXPECT_EQ(load_saved_host_password(store, "e1").error().message(),
            "read saved-host password from keychain");
  EXPECT_EQ(delete_saved_host_password(store, "e1").error().message(),
            "build keyring entry for saved host");
}

TEST(SavedHostSecrets, ItemIsKeyedByEntryId) {
  FakeSecretStore store;
  ASSERT_TRUE(save_saved_host_password(store, "e1", "pw"));
  // Looks straight into the fake, because a wrong key used by both save and load would go
  // unnoticed in a round trip. The id "e1" becomes "saved-host:e1", apart from the "auth-token"
  // item under the same first part.
  EXPECT_EQ(store.peek({"kestrova-viewer", "saved-host:e1"}), "pw");
  EXPECT_EQ(store.peek({"kestrova-viewer", "auth-token"}), std::nullopt);
}

}  // namespace
}  // namespace kestrova::state
