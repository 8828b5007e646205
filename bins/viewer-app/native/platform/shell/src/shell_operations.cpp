/*
 * Keeps handlers by operation name and routes requests to them. `dispatch` answers false only for
 * a command outside the shell's areas and leaves that request untouched; otherwise the request is
 * rejected here or moved into its handler, which must then answer it.
 */
#include "kestrova/shell/shell_operations.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

// Adding a name again replaces its earlier handler.
void ShellOperations::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void ShellOperations::add_sync(std::string name, SyncHandler handler) {
  add(std::move(name), [handler = std::move(handler)](InvokeRequest request) {
    auto result = handler(request.args);
    if (result) request.responder.resolve(*result);
    else request.responder.reject(result.error().chain());
  });
}

bool ShellOperations::dispatch(InvokeRequest& request, const Caller& caller) const {
  if (!is_shell_operation(request.command)) return false;
  // Checked before the lookup, so a caller without permission gets the same refusal whether or not
  // a handler exists.
  if (auto allowed = check_permission(request.command, caller); !allowed) {
    request.responder.reject(allowed.error().message());
    return true;
  }
  auto it = handlers_.find(request.command);
  if (it == handlers_.end()) {
    request.responder.reject(not_available(request.command));
    return true;
  }
  it->second(std::move(request));
  return true;
}

std::string not_available(std::string_view operation) {
  return fmt::format("{} is not available on this platform", operation);
}

// Null counts as missing, but empty text is accepted.
Result<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return Error(fmt::format("missing argument {}", key));
  if (!it->is_string()) return Error(fmt::format("argument {} is not text", key));
  return Result<std::string>(boost::system::in_place_value, it->get<std::string>());
}

// Only a missing or null argument gives the fallback; a wrong type, such as the text "true", is an
// error.
Result<bool> bool_arg(const nlohmann::json& args, std::string_view key, bool fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return Error(fmt::format("argument {} is not a boolean", key));
  return it->get<bool>();
}

}  // namespace kestrova::shell
