#pragma once
// What travels between the page's bridge script and the native side.
//
// Page to native: postMessage of JSON text {"cmd": <name>, "args": <object>} to the
// "kestrova" script-message handler; the reply is the result as JSON text, or an error
// text that the bridge turns into a rejected promise with that plain string.
// A channel inside args is the text "__KR_CHANNEL__:<id>", its id unique per page load.
//
// Native to page: events and channel messages go through two fixed functions that call
// into the bridge's internal object, their payload handed over as JSON text; nothing is
// compiled per message, and no payload becomes source text.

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

// Function bodies run with the arguments `event` (text) and `payload` (JSON text written
// by to_json_text()); and `id` (the channel's number) and `payload`. A page without the
// bridge makes them throw, so the caller learns that the event went nowhere.
inline constexpr std::string_view kEventFunction =
    "window.__KESTROVA_IPC_INTERNAL__.emit(event, JSON.parse(payload));";
inline constexpr std::string_view kChannelFunction =
    "window.__KESTROVA_IPC_INTERNAL__.message(id, JSON.parse(payload));";
// Tells the page that the core closed the channel: its onclose runs, later messages are dropped.
std::string channel_close_script(std::uint64_t channel_id);

// Injected at document start into every page: defines window.__KESTROVA_IPC__.
// Its source is src/bridge.js, compiled in by CMake.
std::string_view bridge_script();

}  // namespace kestrova::shell
