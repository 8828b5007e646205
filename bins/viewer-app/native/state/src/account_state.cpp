/*
 * Builds the shared AppData at start from state.json and the keychain, and carries later sign-ins
 * and sign-outs back to both. Both write paths end in save_persisted, which copies the record and
 * writes that copy.
 */
#include "kestrova/state/account_state.hpp"

#include "kestrova/state/secrets.hpp"
#include "target_log.hpp"

#include <fmt/format.h>

namespace kestrova::state {

std::shared_ptr<AppData> load_account_state(const StateEnv& env) {
  Persisted record;
  // Must run before load_auth_token: loading may move a legacy token into the keychain, where the
  // read below then finds it.
  if (auto loaded = Persisted::load(env)) {
    record = std::move(*loaded);
  } else {
    log_to(kAppTarget, spdlog::level::warn, "couldn't load persisted state; starting fresh",
           loaded.error().message());
  }
  // Only the keychain decides who is signed in; a legacy token whose move failed
  // merely travels on in the record.
  std::optional<std::string> token;
  if (auto stored = load_auth_token(*env.secrets)) {
    token = std::move(*stored);
  } else {
    log_to(kAppTarget, spdlog::level::warn, "couldn't read auth token from keychain; starting signed-out",
           stored.error().message());
  }
  return std::make_shared<AppData>(std::move(record), std::move(token));
}

Result<void> write_auth(const StateEnv& env, AppData& data, std::optional<std::string> token,
                        std::optional<std::string> email) {
  KR_CHECK(token ? save_auth_token(*env.secrets, *token) : delete_auth_token(*env.secrets));
  data.set_auth_token(std::move(token));
  data.update_persisted([&](Persisted& p) {
    p.user_email = std::move(email);
    p.auth_token.reset();
  });
  // An error here undoes nothing: keychain and memory already hold the new state, so a sign-in
  // still counts.
  return save_persisted(env, data);
}

Result<void> save_persisted(const StateEnv& env, AppData& data) {
  std::lock_guard save_lock(data.save_mutex_);
  // Copied under the save lock; an earlier copy could overwrite a newer save.
  const Persisted snapshot = data.persisted();
  if (auto saved = snapshot.save(env); !saved) {
    // Formatted first, because the next line moves the error away.
    const std::string text = fmt::format("failed to save state: {}", saved.error().message());
    return std::move(saved.error()).context(text);
  }
  return {};
}

}  // namespace kestrova::state
