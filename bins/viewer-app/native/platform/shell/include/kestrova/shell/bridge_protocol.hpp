#pragma once
// What travels between the page's bridge script and the native side.
//
// Page to native: postMessage of JSON text {"cmd": <name>, "args": <object>} to the
// "kestrova" script-message handler; the reply is the result as JSON text, or an error
// text that the bridge turns into a rejected promise with that plain string.
// A channel inside args is the text "__KR_CHANNEL__:<id>", its id unique per page load.
//
// Native to page: small scripts that call into the bridge's internal object.

#include "kestrova/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::shell {

inline constexpr std::string_view kScriptMessageHandler = "kestrova";
inline constexpr std::string_view kChannelPrefix = "__KR_CHANNEL__:";

struct InvokeMessage {
  std::string command;
  nlohmann::json args;  // an object; {} when the page gave none
};

Result<InvokeMessage> parse_invoke_message(std::string_view text);
Result<std::uint64_t> parse_channel_handle(const nlohmann::json& handle);

// Both take the payload as JSON text written by to_json_text().
std::string event_script(std::string_view event, std::string_view payload_json);
std::string channel_script(std::uint64_t channel_id, std::string_view payload_json);
// Tells the page that the core closed the channel: its onclose runs, later messages are dropped.
std::string channel_close_script(std::uint64_t channel_id);

// Injected at document start into every page: defines window.__KESTROVA_IPC__.
// Its source is src/bridge.js, compiled in by CMake.
std::string_view bridge_script();

}  // namespace kestrova::shell
