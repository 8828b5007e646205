/*
 * Turns keychain error codes into fixed texts, with a general one for values outside the enum.
 */
#include "kestrova/platform/secret_store.hpp"

namespace kestrova::platform {

std::string_view display(SecretStoreError e) {
  switch (e) {
    case SecretStoreError::BadItem: return "keychain item cannot be addressed";
    case SecretStoreError::Failed: return "keychain operation failed";
  }
  return "keychain error";
}

}  // namespace kestrova::platform
