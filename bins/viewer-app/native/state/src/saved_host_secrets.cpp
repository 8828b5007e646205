/*
 * Keeps one keychain secret for each saved host, in whichever SecretStore the caller passes in.
 * Saving, loading and deleting first build the item from the entry id, and an empty id ends the
 * call before the store is touched. A store error then passes through a helper that adds which
 * step failed.
 */
#include "kestrova/state/saved_host_secrets.hpp"

#include <fmt/format.h>

namespace kestrova::state {
namespace {

using platform::SecretStoreError;

template <class T>
Result<T> keychain_step(Result<T>&& r, const char* failed) {
  // BadItem means the item could not be addressed at all, so the message names that rather than
  // the step.
  if (!r) {
    const bool bad_item = r.error().is(SecretStoreError::BadItem);
    return std::move(r.error()).context(bad_item ? "build keyring entry for saved host" : failed);
  }
  return std::move(r);
}

}  // namespace

Result<platform::SecretItem> saved_host_password_item(std::string_view entry_id) {
  if (entry_id.empty()) return Error("saved-host id is empty");
  // Id "42" gives "saved-host:42"; changing this format would orphan passwords already stored.
  return platform::SecretItem{"kestrova-viewer", fmt::format("saved-host:{}", entry_id)};
}

Result<void> save_saved_host_password(platform::SecretStore& store, std::string_view entry_id,
                                      std::string_view password) {
  KR_TRY(auto item, saved_host_password_item(entry_id));
  return keychain_step(store.store(item, password), "write saved-host password to keychain");
}

Result<std::optional<std::string>> load_saved_host_password(platform::SecretStore& store,
                                                            std::string_view entry_id) {
  KR_TRY(auto item, saved_host_password_item(entry_id));
  return keychain_step(store.lookup(item), "read saved-host password from keychain");
}

Result<void> delete_saved_host_password(platform::SecretStore& store, std::string_view entry_id) {
  KR_TRY(auto item, saved_host_password_item(entry_id));
  auto removed = keychain_step(store.remove(item), "delete saved-host password from keychain");
  if (!removed) return std::move(removed).error();
  return {};
}

}  // namespace kestrova::state
