/*
 * Maps command names to handlers and passes a request to the handler registered for its command.
 */
#include "kestrova/shell/command_registry.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

// The first handler for a name stays; a duplicate is dropped and gives false.
bool CommandRegistry::add(std::string name, Handler handler) {
  return handlers_.emplace(std::move(name), std::move(handler)).second;
}

// On false the request has not been moved from, so the caller can still answer it.
bool CommandRegistry::dispatch(InvokeRequest& request) const {
  auto it = handlers_.find(request.command);
  if (it == handlers_.end()) return false;
  it->second(std::move(request));
  return true;
}

std::string command_not_found(std::string_view command) {
  return fmt::format("command {} not found", command);
}

}  // namespace kestrova::shell
