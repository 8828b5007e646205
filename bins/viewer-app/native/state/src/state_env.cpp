/*
 * Supplies the state code's real environment, pairing the libsecret store with a configuration
 * folder looked up from XDG_CONFIG_HOME first and HOME second.
 */
#include "kestrova/state/state_env.hpp"

#include "kestrova/platform/libsecret_store.hpp"

#include <cstdlib>

namespace kestrova::state {
namespace {

constexpr const char* kIdentifier = "com.kestrova.viewer";

std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so an empty HOME leads to the error and not to a relative
  // ".config" path.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

StateEnv StateEnv::system() {
  // The function is stored, not its result, so the environment is read when config_dir is called.
  return StateEnv{.config_dir = app_config_dir,
                  .secrets = std::make_shared<platform::LibsecretStore>()};
}

Result<std::filesystem::path> app_config_dir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  using boost::system::in_place_value;
  if (auto xdg = env_folder("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
    return Result<std::filesystem::path>(in_place_value, *xdg / kIdentifier);
  }
  if (auto home = env_folder("HOME")) {
    return Result<std::filesystem::path>(in_place_value, *home / ".config" / kIdentifier);
  }
  return Error("neither XDG_CONFIG_HOME nor HOME is set");
}

}  // namespace kestrova::state
