#pragma once
// Time-based one-time codes as authenticator apps make them: six digits from HMAC-SHA1
// over the 30-second step, keyed by a base32 secret.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::test_conductor {

// The code at `at`; nullopt for a secret that is not base32.
std::optional<std::string> totp_code(std::string_view secret_base32, std::chrono::system_clock::time_point at);

// Whether `code` is the code of the step at `at` or of one step either side (clocks drift).
bool totp_code_matches(std::string_view secret_base32, std::string_view code, std::chrono::system_clock::time_point at);

}  // namespace kestrova::test_conductor
