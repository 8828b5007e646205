#pragma once
// The commands the page may call: their exact names, where they run and the arguments
// each reads. The dispatcher registers exactly these; the contract file lists the same.

#include <span>
#include <string_view>
#include <utility>

namespace kestrova::commands {

enum class ArgKind {
  Text,
  OptionalText,
  Bool,
  U64,
  Texts,
  OptionalBytes,
  OptionalU64,
  ConnectArgs,
  InputEvent,
  HostControlCmd,
  FileOpRequest,
  Channel,
};

// Main: answered on the main thread before the next request; Task: started on the runtime.
enum class Runs { Main, Task };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();

}  // namespace kestrova::commands
