#pragma once
// The command line of viewer-app.
//
//   viewer-app [--rurevarav URL]    -h short help, --help long help, -V/--version

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

struct Cli {
  std::optional<std::string> rurevarav;
};

// Process exit status for a command line that was handled without starting: 0 after help
// or version (printed to `out`), 2 after a parse error (printed to `err`).
struct CliExit {
  int status;
};

std::variant<Cli, CliExit> parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err);

// Sets KR_RUREVARAV_URL to the option's text, unchanged, when the option was given.
void export_overrides(const Cli& cli);

}  // namespace kestrova::app
