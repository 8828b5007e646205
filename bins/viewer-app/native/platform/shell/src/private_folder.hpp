#pragma once
// Folders for the current user alone (mode 0700), for files other local users must neither
// read nor swap: made fresh, or taken over only when already this user's own real folder.

#include "kestrova/error.hpp"
#include "kestrova/shell/path_target.hpp"

namespace kestrova::shell {

constexpr mode_t kPrivateFolderMode = 0700;

// Makes `target` 0700. An existing one is accepted only with `accept_existing` and only when
// it is a folder (not a link to one) owned by this user; it is then made 0700.
Result<void> make_private_folder(const PathTarget& target, bool accept_existing);

// Makes a new 0700 folder named after `target`, whose trailing "XXXXXX" is replaced by a
// random suffix that no entry holds yet; answers the name made.
Result<std::string> make_unique_private_folder(const PathTarget& target);

// Whether a name asks for a unique folder.
bool is_unique_folder_template(std::string_view name);

}  // namespace kestrova::shell
