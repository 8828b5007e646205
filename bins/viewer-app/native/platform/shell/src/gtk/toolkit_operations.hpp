#pragma once
// The shell operations that need the toolkit: dialogs, the window's full screen, maximise
// and read-only queries, the process, the well-known folders and the URL opener.

#include "kestrova/shell/shell_operations.hpp"
#include "shell_impl.hpp"

namespace kestrova::shell {

void add_toolkit_operations(ShellOperations& ops, Shell::Impl& shell);

}  // namespace kestrova::shell
