/*
 * Reads what the page sends over the bridge and writes the script that closes a channel. A call's
 * text becomes a command name and an arguments object, and a channel handle among those arguments
 * becomes its number. Malformed input comes back as an error.
 */
#include "kestrova/shell/bridge_protocol.hpp"

#include "invoke_message_reader.hpp"

#include "kestrova/shell/responder.hpp"
#include "kestrova/shell/bridge_script_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <vector>

namespace kestrova::shell {

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  // The parsed value keeps one of a key given twice; the readers behind the commands
  // refuse such a key, so it is refused here, where it can still be seen.
  InvokeMessageReader reader;
  if (!nlohmann::json::sax_parse(text, &reader)) return Error("invoke message is not JSON");
  if (reader.key_given_twice())
    return Error(fmt::format("invoke message holds the key `{}` twice in one object", *reader.key_given_twice()));
  auto& doc = reader.value();
  if (!doc.is_object()) return Error("invoke message is not an object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return Error("invoke message has no command name");
  InvokeMessage msg{cmd->get<std::string>(), nlohmann::json::object()};
  // Missing or null arguments leave the empty object set above, so handlers can look up keys
  // without checking the type first.
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return Error(fmt::format("command {}: arguments are not an object", msg.command));
    msg.args = std::move(*args);
  }
  return msg;
}

// Accepts the channel prefix followed by decimal digits and nothing else.
Result<std::uint64_t> parse_channel_handle(const nlohmann::json& handle) {
  if (!handle.is_string()) return Error("not a channel");
  const auto& text = handle.get_ref<const std::string&>();
  std::string_view rest(text);
  if (!rest.starts_with(kChannelPrefix)) return Error("not a channel");
  rest.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // Stopping before the end refuses "12x"; the error code covers a sign, no digits, and a number
  // beyond 64 bits.
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty())
    return Error("not a channel");
  return id;
}

std::string channel_close_script(std::uint64_t channel_id) {
  // The `&&` makes the script do nothing, instead of throwing, in a document where the bridge
  // object does not exist.
  return fmt::format("window.__KESTROVA_IPC_INTERNAL__&&window.__KESTROVA_IPC_INTERNAL__.close({});", channel_id);
}

std::string_view bridge_script() { return kBridgeScript; }

}  // namespace kestrova::shell
