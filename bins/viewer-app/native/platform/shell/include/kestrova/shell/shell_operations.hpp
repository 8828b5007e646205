#pragma once
// The shell's own operations that the page calls ("fs.read_dir", "dialog.save", ...), behind
// the permission set. The toolkit-free ones (files, paths, the address scope of the URL
// opener) are added here; the toolkit layer adds dialogs, the window and the process.
// A granted operation without a handler answers "<name> is not available on this platform".
//
//   ShellOperations ops;
//   add_file_system_operations(ops, std::make_shared<FileHandles>());
//   if (ops.dispatch(request, {.window_label = "main", .local_origin = true})) return;

#include "kestrova/error.hpp"
#include "kestrova/shell/invoke_request.hpp"
#include "kestrova/shell/permission_set.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kestrova::shell {

class ShellOperations {
 public:
  // Answers through the request's responder, now or later.
  using Handler = std::function<void(InvokeRequest request)>;
  // Answers at once with a value or an error text.
  using SyncHandler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

  void add(std::string name, Handler handler);
  void add_sync(std::string name, SyncHandler handler);

  // False when the command is not a shell operation (an application command); otherwise
  // the permission check, then the handler, and true. The request is then moved from.
  bool dispatch(InvokeRequest& request, const Caller& caller) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

std::string not_available(std::string_view operation);

// A successful answer (a JSON value converts to too many things to convert implicitly).
inline Result<nlohmann::json> answer(nlohmann::json value) {
  return Result<nlohmann::json>(boost::system::in_place_value, std::move(value));
}

// Reading a page call's arguments: the error names the command and the key.
Result<std::string> text_arg(const nlohmann::json& args, std::string_view key);
Result<bool> bool_arg(const nlohmann::json& args, std::string_view key, bool fallback);

}  // namespace kestrova::shell
