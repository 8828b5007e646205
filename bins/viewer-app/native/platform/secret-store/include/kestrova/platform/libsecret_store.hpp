#pragma once
// The keychain on Linux: the desktop's Secret Service over D-Bus, through libsecret.
// Items go to the default collection. There is no fallback: without a reachable,
// unlocked Secret Service every call fails. All calls block the calling thread.

#include "kestrova/platform/secret_store.hpp"

namespace kestrova::platform {

class LibsecretStore final : public SecretStore {
 public:
  Result<void> store(const SecretItem& item, std::string_view secret) override;
  Result<std::optional<std::string>> lookup(const SecretItem& item) override;
  Result<bool> remove(const SecretItem& item) override;
};

}  // namespace kestrova::platform
