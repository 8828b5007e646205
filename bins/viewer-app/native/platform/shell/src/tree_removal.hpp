#pragma once
// Removing an entry and, for a folder, everything in it, without ever following a symbolic
// link: a link is removed as a link and its target stays as it was, also when a folder is
// swapped for a link while the removal runs.

#include "kestrova/error.hpp"
#include "kestrova/shell/path_target.hpp"

namespace kestrova::shell {

Result<void> remove_entry(const PathTarget& target, bool recursive);

}  // namespace kestrova::shell
