#pragma once
// The page's one way into the core: registers the commands of command_table() with the
// shell's registry. Main-thread commands answer before the dispatcher returns; the others
// are each started as their own task on the runtime, read their arguments there and
// answer when they finish. Errors reach the page as plain text, the outermost context of
// the error only.
//
//   shell::CommandRegistry registry;
//   register_commands(registry, services);
//   app.on_command([&](shell::InvokeRequest& r) { return registry.dispatch(r); });

#include "kestrova/commands/app_services.hpp"
#include "kestrova/error.hpp"
#include "kestrova/shell/command_registry.hpp"

#include <memory>
#include <string>

namespace kestrova::commands {

void register_commands(shell::CommandRegistry& registry, std::shared_ptr<const AppServices> services);

// The text a command answers for an error: its outermost message.
inline std::string e2s(const Error& error) { return error.message(); }

}  // namespace kestrova::commands
