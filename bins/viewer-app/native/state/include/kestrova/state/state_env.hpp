#pragma once
// What the account state needs from the running application: where its configuration
// folder is, and the keychain.

#include "kestrova/error.hpp"
#include "kestrova/platform/secret_store.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace kestrova::state {

struct StateEnv {
  // The application's configuration folder; asked again on every load and save.
  std::function<Result<std::filesystem::path>()> config_dir;
  std::shared_ptr<platform::SecretStore> secrets;

  // The desktop's folder (app_config_dir) and the Secret Service.
  static StateEnv system();
};

// $XDG_CONFIG_HOME (when set to an absolute path), else $HOME/.config, followed by
// the application identifier. Fails when neither variable gives a folder.
Result<std::filesystem::path> app_config_dir();

}  // namespace kestrova::state
