#pragma once
// The conductor bearer token in the keychain: one item, service "kestrova-viewer",
// account "auth-token". Blocking calls. An empty token is never stored: it deletes.

#include "kestrova/error.hpp"
#include "kestrova/platform/secret_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::state {

const platform::SecretItem& auth_token_item();

// Errors: "build keyring entry for auth-token", "write auth-token to keychain"
// (or the delete_auth_token ones for an empty token).
Result<void> save_auth_token(platform::SecretStore& store, std::string_view token);
// A missing item counts as deleted. Errors: "build keyring entry for auth-token",
// "delete auth-token from keychain".
Result<void> delete_auth_token(platform::SecretStore& store);
// nullopt when there is no item. Errors: "build keyring entry for auth-token",
// "read auth-token from keychain".
Result<std::optional<std::string>> load_auth_token(platform::SecretStore& store);

}  // namespace kestrova::state
