#pragma once
// The passwords of the page's saved hosts in the keychain: one item per entry, service
// "kestrova-viewer", account "saved-host:" followed by the entry's id. Blocking calls.
//
//   save_saved_host_password(store, id, pw);     // creates or replaces
//   load_saved_host_password(store, id);         // nullopt when none is stored
//   delete_saved_host_password(store, id);       // a missing item counts as deleted

#include "kestrova/error.hpp"
#include "kestrova/platform/secret_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::state {

// Errors: "saved-host id is empty" (an empty id would name one item for every entry).
Result<platform::SecretItem> saved_host_password_item(std::string_view entry_id);

// Errors: the item's, "build keyring entry for saved host", "write saved-host password to keychain".
Result<void> save_saved_host_password(platform::SecretStore& store, std::string_view entry_id,
                                      std::string_view password);
// Errors: the item's, "build keyring entry for saved host", "read saved-host password from keychain".
Result<std::optional<std::string>> load_saved_host_password(platform::SecretStore& store,
                                                            std::string_view entry_id);
// Errors: the item's, "build keyring entry for saved host", "delete saved-host password from keychain".
Result<void> delete_saved_host_password(platform::SecretStore& store, std::string_view entry_id);

}  // namespace kestrova::state
