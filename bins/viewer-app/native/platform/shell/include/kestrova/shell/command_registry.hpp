#pragma once
// The table of commands the page may invoke, by exact name. The shell hands each request
// to dispatch(); a name that is not in the table fails the page's call with
// "command {name} not found".
//
//   CommandRegistry commands;
//   commands.add("echo", [](InvokeRequest req) { req.responder.resolve(req.args); });

#include "kestrova/shell/invoke_request.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kestrova::shell {

class CommandRegistry {
 public:
  // Runs on the main thread; it answers through the request's responder, at once or later
  // from another thread.
  using Handler = std::function<void(InvokeRequest request)>;

  // False when the name is taken already (the first handler stays).
  bool add(std::string name, Handler handler);

  // True when the name matched and the handler ran; the request is then moved from.
  bool dispatch(InvokeRequest& request) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

std::string command_not_found(std::string_view command);

}  // namespace kestrova::shell
