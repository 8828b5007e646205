#pragma once
// Starting, changing and saving the account state.
//
//   auto data = load_account_state(StateEnv::system());       // once, at start
//   if (auto r = write_auth(env, *data, token, email); !r) reply(r.error().message());

#include "kestrova/state/app_data.hpp"
#include "kestrova/state/state_env.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kestrova::state {

// Loads state.json (moving a legacy token into the keychain) and reads the token from
// the keychain. Never fails: problems are logged and give the default record or no token.
std::shared_ptr<AppData> load_account_state(const StateEnv& env);

// Sign in (a token), sign out (nullopt) or take over a token: keychain, then memory,
// then the record (clearing a legacy token), then the file. An empty token deletes the
// keychain item but counts as signed in. Nothing changes when the keychain step fails.
// The error's message() is the text for the page.
Result<void> write_auth(const StateEnv& env, AppData& data, std::optional<std::string> token,
                        std::optional<std::string> email);

// Saves a snapshot of the record. The error's message() is "failed to save state: {}".
Result<void> save_persisted(const StateEnv& env, AppData& data);

}  // namespace kestrova::state
