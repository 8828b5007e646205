#pragma once
// One call of the page's `invoke(command, args)`, as a command handler receives it.

#include "kestrova/error.hpp"
#include "kestrova/shell/channel.hpp"
#include "kestrova/shell/responder.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace kestrova::shell {

struct InvokeRequest {
  std::string command;
  nlohmann::json args;  // always an object
  Responder responder;
  // Turns a channel handle found in `args` into a channel to the calling page.
  std::function<Result<Channel>(const nlohmann::json& handle)> open_channel;

  // The channel passed as argument `key`; fails when it is missing or not a channel.
  Result<Channel> channel_arg(std::string_view key) const;
};

}  // namespace kestrova::shell
