#pragma once
// The frame server's per-launch token: a version-4 UUID from the system's random source
// (getrandom), in its 36-character lower-case form. Kept in memory only, never logged.

#include "kestrova/error.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kestrova::native_ws {

// Fills up to `size` bytes, answering how many, or -1 with errno set (getrandom's shape).
using RandomSource = std::function<ssize_t(void* buffer, std::size_t size)>;

// Errors: "read the system random source: {}". There is no weaker fallback.
Result<std::string> make_launch_token(const RandomSource& random);

// From getrandom; a failure ends the process (a guessable token would let any local
// program read the remote screen).
std::string make_launch_token();

}  // namespace kestrova::native_ws
