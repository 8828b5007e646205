#pragma once
// Reading an attempt's error: the innermost message the user is shown, and whether it
// means reconnecting is pointless (a wrong password, a host already in a session).

#include "kestrova/error.hpp"

#include <string>
#include <string_view>

namespace kestrova::multi_session {

// The innermost message of the chain, without a leading "relay error: ".
std::string deepest_message(const Error& error);

// Contains "incorrect password", "wrong password", "invalid password" or "active
// session", in any letter case.
bool is_terminal_error(std::string_view text);

}  // namespace kestrova::multi_session
