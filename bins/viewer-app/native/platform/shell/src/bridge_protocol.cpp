#include "kestrova/shell/bridge_protocol.hpp"

#include "kestrova/shell/responder.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kestrova::shell {

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error("invoke message is not JSON");
  if (!doc.is_object()) return Error("invoke message is not an object");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return Error("invoke message has no command name");
  InvokeMessage msg{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return Error(fmt::format("command {}: arguments are not an object", msg.command));
    msg.args = std::move(*args);
  }
  return msg;
}

Result<std::uint64_t> parse_channel_handle(const nlohmann::json& handle) {
  if (!handle.is_string()) return Error("not a channel");
  const auto& text = handle.get_ref<const std::string&>();
  std::string_view rest(text);
  if (!rest.starts_with(kChannelPrefix)) return Error("not a channel");
  rest.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty())
    return Error("not a channel");
  return id;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__KESTROVA_IPC_INTERNAL__&&window.__KESTROVA_IPC_INTERNAL__.emit({},{});",
                     to_json_text(std::string(event)), payload_json);
}

std::string channel_script(std::uint64_t channel_id, std::string_view payload_json) {
  return fmt::format("window.__KESTROVA_IPC_INTERNAL__&&window.__KESTROVA_IPC_INTERNAL__.message({},{});",
                     channel_id, payload_json);
}

std::string_view bridge_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__KESTROVA_IPC__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.kestrova) return;
  const handler = window.webkit.messageHandlers.kestrova;
  const listeners = new Map();
  const channels = new Map();
  let nextChannelId = 1;

  const errorText = (e) => (e instanceof Error ? e.message : String(e));

  class Channel {
    #id = nextChannelId++;
    onmessage = () => {};
    onclose = () => {};
    constructor(onmessage) {
      if (typeof onmessage === 'function') this.onmessage = onmessage;
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    get closed() { return !channels.has(this.#id); }
    // Later messages from the core are dropped.
    close() { channels.delete(this.#id); }
    toJSON() { return '__KR_CHANNEL__:' + this.#id; }
  }

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return handler.postMessage(text).then(
      (json) => JSON.parse(json),
      (e) => { throw errorText(e); });
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => callback(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  const internal = {
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry(payload); } catch (e) { console.error('[ipc] listener of ' + event + ' failed:', e); }
      }
    },
    message(id, payload) {
      const channel = channels.get(id);
      if (!channel) return;
      try { channel.onmessage(payload); } catch (e) { console.error('[ipc] channel ' + id + ' handler failed:', e); }
    },
    close(id) {
      const channel = channels.get(id);
      if (!channel) return;
      channels.delete(id);
      try { channel.onclose(); } catch (e) { console.error('[ipc] channel ' + id + ' close handler failed:', e); }
    },
  };

  Object.defineProperty(window, '__KESTROVA_IPC_INTERNAL__', { value: Object.freeze(internal) });
  Object.defineProperty(window, '__KESTROVA_IPC__', {
    value: Object.freeze({ invoke, Channel, listen }),
  });
})();
)JS";
  return kScript;
}

}  // namespace kestrova::shell
