/*
 * Answers three page queries with text fixed at registration. Each handler keeps its own copy of
 * one string, so `identity` may go once this returns, and the call's arguments are ignored.
 */
#include "kestrova/shell/application_operations.hpp"

namespace kestrova::shell {

void add_application_operations(ShellOperations& ops, ApplicationIdentity identity) {
  ops.add_sync("app.name", [name = identity.name](const nlohmann::json&) -> Result<nlohmann::json> { return answer(name); });
  ops.add_sync("app.version",
               [version = identity.version](const nlohmann::json&) -> Result<nlohmann::json> { return answer(version); });
  ops.add_sync("app.identifier",
               [id = identity.identifier](const nlohmann::json&) -> Result<nlohmann::json> { return answer(id); });
}

}  // namespace kestrova::shell
