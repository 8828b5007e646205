#pragma once
// "path.*": the well-known folders and POSIX path arithmetic for the page.
//
//   path.resolve_directory {directory: "appData" | "temp" | "home" | ...} -> text
//   path.join {paths}, path.resolve {paths}, path.normalize {path}, path.dirname {path},
//   path.basename {path, ext?}, path.extname {path}, path.is_absolute {path}

#include "kestrova/shell/shell_operations.hpp"

#include <map>
#include <string>

namespace kestrova::shell {

// Folder name ("appData", "temp", "home", ...) to absolute path; the toolkit layer
// fills it from the platform's own folders and the application's identifier.
using KnownFolders = std::map<std::string, std::string, std::less<>>;

void add_path_operations(ShellOperations& ops, KnownFolders folders);

}  // namespace kestrova::shell
