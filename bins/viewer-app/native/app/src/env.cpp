/*
 * Wraps getenv in a lookup that copies values and keeps unset apart from empty.
 */
#include "kestrova/app/env.hpp"

#include <cstdlib>

namespace kestrova::app {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
}

}  // namespace kestrova::app
