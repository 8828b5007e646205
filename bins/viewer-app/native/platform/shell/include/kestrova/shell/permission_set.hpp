#pragma once
// Which of the shell's own operations the page may call. Operations are named
// "<area>.<operation>" ("fs.read_dir", "window.set_fullscreen"); a page call whose area is
// one of the shell's goes through this check, every other name is an application command
// and is not checked here.
//
// The grant: window `main`, documents of our own origin only, the operations below; file
// paths are unrestricted ("**", hidden entries included) and outside addresses must be
// mailto:, tel:, http:// or https://.

#include "kestrova/error.hpp"

#include <span>
#include <string_view>

namespace kestrova::shell {

struct Caller {
  std::string_view window_label;
  bool local_origin = false;
};

// True when the name's area is one of the shell's (granted or not).
bool is_shell_operation(std::string_view command);

// Fails with "Command <name> not allowed by ACL" for anything outside the grant.
Result<void> check_permission(std::string_view operation, const Caller& caller);

// Every granted operation, sorted.
std::span<const std::string_view> granted_operations();

}  // namespace kestrova::shell
