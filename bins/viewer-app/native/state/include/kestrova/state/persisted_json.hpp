#pragma once
// The bytes of state.json: a pretty-printed object with the keys rurevarav_url,
// auth_token (only when present) and user_email, in that order.

#include "kestrova/error.hpp"
#include "kestrova/state/persisted.hpp"

#include <string>
#include <string_view>

namespace kestrova::state {

// Strict: one object (or the older array of the three values) with optional white
// space around it. A known key twice, a known value that is neither a string nor
// null, or anything else is an error. Unknown keys are skipped.
Result<Persisted> parse_persisted(std::string_view bytes);

// Fails only for text that is not UTF-8.
Result<std::string> serialise_persisted(const Persisted& record);

}  // namespace kestrova::state
