#include "kestrova/commands/setup_hook.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/native_ws/launch_token.hpp"
#include "kestrova/state/persisted.hpp"
#include "kestrova/state/secrets.hpp"

namespace kestrova::commands {

namespace {

constexpr std::string_view kTarget = "viewer_app_lib";

state::Persisted load_settings(const state::StateEnv& env) {
  auto loaded = state::Persisted::load(env);
  if (loaded) return std::move(*loaded);
  // The file is left as it is: the next save replaces it.
  log::warn(kTarget, "couldn't load persisted state; starting fresh", {{"error", loaded.error()}});
  return {};
}

// The keychain alone decides whether the user starts signed in; a token a failed
// migration left in the record is not used.
std::optional<std::string> load_token(const state::StateEnv& env) {
  if (!env.secrets) return std::nullopt;
  auto token = state::load_auth_token(*env.secrets);
  if (token) return std::move(*token);
  log::warn(kTarget, "couldn't read auth token from keychain; starting signed-out", {{"error", token.error()}});
  return std::nullopt;
}

}  // namespace

std::shared_ptr<AppServices> setup_hook(SetupOptions options) {
  auto services = std::make_shared<AppServices>();
  auto persisted = load_settings(options.env);
  auto token = load_token(options.env);
  services->env = std::move(options.env);
  services->app_data = std::make_shared<state::AppData>(std::move(persisted), std::move(token));
  services->sessions = std::make_shared<multi_session::MultiSessionState>();
  services->runtime = options.runtime;
  services->native_ws = options.start_frame_server(options.runtime, native_ws::make_launch_token());
  return services;
}

}  // namespace kestrova::commands
