#pragma once
// "app.name", "app.version", "app.identifier": what the page may ask about the program.

#include "kestrova/shell/shell_operations.hpp"

#include <string>

namespace kestrova::shell {

struct ApplicationIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

void add_application_operations(ShellOperations& ops, ApplicationIdentity identity);

}  // namespace kestrova::shell
