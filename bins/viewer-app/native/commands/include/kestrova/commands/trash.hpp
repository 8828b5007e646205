#pragma once
// Moving files and folders to the user's Trash, through GIO's trash facility.

#include "kestrova/error.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::commands {

// In the list's order; stops at the first failure, leaving the earlier ones in the Trash
// and the later ones untouched: "failed to delete {path as sent}: {GIO's message}".
// Otherwise the number of paths (0 for an empty list).
Result<std::size_t> delete_to_trash(const std::vector<std::string>& paths);

}  // namespace kestrova::commands
