#include "kestrova/state/secrets.hpp"

namespace kestrova::state {
namespace {

using platform::SecretStoreError;

constexpr const char* kBuildEntry = "build keyring entry for auth-token";

// The item not being addressable is told apart from the keychain refusing the step.
template <class T>
Result<T> keychain_step(Result<T>&& r, const char* failed) {
  if (!r) {
    const bool bad_item = r.error().is(SecretStoreError::BadItem);
    return std::move(r.error()).context(bad_item ? kBuildEntry : failed);
  }
  return std::move(r);
}

}  // namespace

const platform::SecretItem& auth_token_item() {
  static const platform::SecretItem item{"kestrova-viewer", "auth-token"};
  return item;
}

Result<void> save_auth_token(platform::SecretStore& store, std::string_view token) {
  if (token.empty()) return delete_auth_token(store);
  return keychain_step(store.store(auth_token_item(), token), "write auth-token to keychain");
}

Result<void> delete_auth_token(platform::SecretStore& store) {
  auto removed = keychain_step(store.remove(auth_token_item()), "delete auth-token from keychain");
  if (!removed) return std::move(removed).error();
  return {};  // a missing item is as good as a deleted one
}

Result<std::optional<std::string>> load_auth_token(platform::SecretStore& store) {
  return keychain_step(store.lookup(auth_token_item()), "read auth-token from keychain");
}

}  // namespace kestrova::state
