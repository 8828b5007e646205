#pragma once
// The page's commands in the running application: the setup hook's shared states, joined
// to what only the window gives (events, the main thread, the clipboard), registered with
// the shell's command table. Main thread, from the shell's setup hook.

#include "kestrova/commands/app_services.hpp"
#include "kestrova/commands/setup_hook.hpp"
#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/shell.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {

// The conductor origins the page may reach: `url`, unless it is plain http to another
// machine (the page would send passwords and the token in the clear).
std::vector<std::string> page_connect_urls(const std::string& url);

std::shared_ptr<const commands::AppServices> install_commands(shell::Shell& app, shell::CommandRegistry& registry,
                                                              commands::SetupOptions options);

}  // namespace kestrova::app
