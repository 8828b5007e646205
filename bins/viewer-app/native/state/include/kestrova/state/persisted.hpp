#pragma once
// The small settings record kept as state.json in the configuration folder.

#include "kestrova/error.hpp"
#include "kestrova/state/state_env.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::state {

struct Persisted {
  // Conductor base URL the user chose.
  std::optional<std::string> rurevarav_url;
  // A bearer token older builds kept here. Loading moves it into the keychain; it stays
  // only while that move fails, and is written again by every save until write_auth.
  std::optional<std::string> auth_token;
  std::optional<std::string> user_email;

  bool operator==(const Persisted&) const = default;

  // Reads state.json (a missing file gives the default record) and moves a legacy
  // token into the keychain. Errors: "resolve app_config_dir", "read {path}", "parse {path}".
  static Result<Persisted> load(const StateEnv& env);

  // Replaces state.json atomically through state.json.tmp. Errors: "resolve
  // app_config_dir", "mkdir {folder}", "serialise state", "write {tmp}", "rename {tmp}".
  // Not safe against a concurrent save; save_persisted orders them.
  Result<void> save(const StateEnv& env) const;
};

// <configuration folder>/state.json, or "resolve app_config_dir".
Result<std::filesystem::path> state_path(const StateEnv& env);

}  // namespace kestrova::state
