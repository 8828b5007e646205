/*
 * Hands out copies of the shared record and token under their mutexes, so callers never hold a
 * reference that another thread could change.
 */
#include "kestrova/state/app_data.hpp"

#include "kestrova/state/rurevarav_url.hpp"

namespace kestrova::state {

AppData::AppData(Persisted persisted, std::optional<std::string> auth_token)
    : persisted_(std::move(persisted)), auth_token_(std::move(auth_token)) {}

std::optional<std::string> AppData::auth_token() const {
  std::lock_guard lock(token_mutex_);
  return auth_token_;
}

std::string AppData::rurevarav_url() const {
  if (auto from_env = rurevarav_url_from_env()) return std::move(*from_env);
  std::lock_guard lock(persisted_mutex_);
  // Only nullopt falls through to the default: a stored empty string is returned as it is, and a
  // stored trailing "/" stays.
  if (persisted_.rurevarav_url) return *persisted_.rurevarav_url;
  return std::string(default_rurevarav_url());
}

Persisted AppData::persisted() const {
  std::lock_guard lock(persisted_mutex_);
  return persisted_;
}

void AppData::set_auth_token(std::optional<std::string> token) {
  std::lock_guard lock(token_mutex_);
  auth_token_ = std::move(token);
}

}  // namespace kestrova::state
