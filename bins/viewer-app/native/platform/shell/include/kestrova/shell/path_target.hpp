#pragma once
// Where a file-system operation acts: the folder holding the path's last component, open,
// and that component's name, so the operation itself runs relative to the folder (openat,
// mkdirat, renameat, unlinkat) and cannot be redirected above it.
//
// With `within` (the folder the user chose) the path, absolute or relative to `within`, must
// normalise to a path strictly beneath it, and no symbolic link below `within` is followed on
// the way; `within` itself is taken as given. Without it the folders on the way are reached
// as the system resolves them.
//
//   KR_TRY(auto target, locate_path(path, within, {}));
//   ::openat(target.folder.get(), target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);

#include "kestrova/error.hpp"
#include "kestrova/shell/owned_fd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrova::shell {

struct PathTarget {
  OwnedFd folder;    // the folder that holds `name`
  std::string name;  // the last component: never empty, "." or ".."
  std::string path;  // the whole path, normalised (absolute when `within` was given)
  bool beneath = false;  // reached from `within`: no link may be followed at `name` either
};

struct MissingFolders {
  bool create = false;  // make missing folders on the way (else: an error)
  mode_t mode = 0777;   // of the folders made, before the umask
};

Result<PathTarget> locate_path(std::string_view path, const std::optional<std::string>& within,
                               MissingFolders missing);

// Refuses a path the system would cut short at a NUL character.
Result<void> check_no_nul(std::string_view path);

}  // namespace kestrova::shell
