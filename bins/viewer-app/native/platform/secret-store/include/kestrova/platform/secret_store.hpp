#pragma once
// Small secrets kept by the desktop's keychain, addressed by service and account.
//
//   LibsecretStore store;
//   SecretItem item{"kestrova-viewer", "auth-token"};
//   store.store(item, token);
//   auto found = store.lookup(item);   // value, absent (nullopt) or an error
//   store.remove(item);                // true when something was removed

#include "kestrova/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

struct SecretItem {
  std::string service;
  std::string account;
};

enum class SecretStoreError {
  BadItem,      // the item cannot be addressed (empty or not UTF-8 names)
  Failed,       // the keychain refused the step or could not be reached
};
std::string_view display(SecretStoreError e);

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Creates the item or replaces its secret.
  virtual Result<void> store(const SecretItem& item, std::string_view secret) = 0;
  // nullopt when no such item exists; every other failure is an error.
  virtual Result<std::optional<std::string>> lookup(const SecretItem& item) = 0;
  // True when an item was removed, false when there was none.
  virtual Result<bool> remove(const SecretItem& item) = 0;
};

}  // namespace kestrova::platform
