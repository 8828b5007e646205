#pragma once
// What auth_state tells the page about the account.

#include <optional>
#include <string>

namespace kestrova::account {

struct AuthStateView {
  bool logged_in = false;  // a token is in memory (also an empty one)
  std::optional<std::string> email;
  std::string rurevarav_url;
  std::optional<std::string> token;
  bool operator==(const AuthStateView&) const = default;
};

// Compact JSON: logged_in, email, rurevarav_url, token, in that order; null for absent.
std::string to_json(const AuthStateView& view);

}  // namespace kestrova::account
