#pragma once
// The account state every command and session task shares (one per process, held by
// shared_ptr): the settings record and the in-memory bearer token, each behind its own
// mutex. The two are never locked together, and no lock is held across keychain or
// file access: callers copy out, or replace, and let go.

#include "kestrova/state/persisted.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace kestrova::state {

class AppData {
 public:
  AppData(Persisted persisted, std::optional<std::string> auth_token);

  // The bearer token in memory; nullopt means signed out.
  std::optional<std::string> auth_token() const;
  // The conductor base URL in force: KR_RUREVARAV_URL (read on every call), else the
  // stored choice as stored, else the build's default.
  std::string rurevarav_url() const;

  Persisted persisted() const;
  // Changes the record under its lock; `change` must only touch the record.
  template <class F>
  void update_persisted(F&& change) {
    std::lock_guard lock(persisted_mutex_);
    change(persisted_);
  }
  void set_auth_token(std::optional<std::string> token);

 private:
  friend Result<void> save_persisted(const StateEnv& env, AppData& data);

  mutable std::mutex persisted_mutex_;
  Persisted persisted_;
  mutable std::mutex token_mutex_;
  std::optional<std::string> auth_token_;
  // Orders whole saves (snapshot, write, rename), so that overlapping saves cannot mix
  // in the temporary file and the last one to finish wrote the newest snapshot.
  std::mutex save_mutex_;
};

}  // namespace kestrova::state
