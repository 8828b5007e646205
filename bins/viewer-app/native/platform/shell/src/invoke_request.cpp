/*
 * Opens the channel that an argument names, through the request's `open_channel`. A missing key is
 * reported before a missing opener, and a failed opening gains the command and key as context.
 */
#include "kestrova/shell/invoke_request.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

Result<Channel> InvokeRequest::channel_arg(std::string_view key) const {
  auto it = args.find(key);
  if (it == args.end())
    return Error(fmt::format("command {} missing required key {}", command, key));
  if (!open_channel) return Error(fmt::format("command {}: channels are not available", command));
  auto channel = open_channel(*it);
  if (!channel)
    return std::move(channel.error())
        .context(fmt::format("command {}: invalid argument {}", command, key));
  return channel;
}

}  // namespace kestrova::shell
