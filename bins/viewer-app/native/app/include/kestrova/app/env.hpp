#pragma once
// Reading environment variables through a function, so start-up decisions can be tested
// with a table of environments instead of the process's own.

#include <functional>
#include <optional>
#include <string>

namespace kestrova::app {

// The variable's value when it is present (possibly empty), else nullopt.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

EnvLookup process_env();

}  // namespace kestrova::app
