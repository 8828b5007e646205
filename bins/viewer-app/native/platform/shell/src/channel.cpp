/*
 * Turns JSON messages into text and passes them to one delivery callback, held as a shared const
 * object. Senders may attach a callback to learn of delivery.
 */
#include "kestrova/shell/channel.hpp"

#include "kestrova/shell/responder.hpp"

namespace kestrova::shell {

// Adapts a callback that cannot report delivery: the message counts as delivered once it returns.
Channel::Channel(std::uint64_t id, std::function<void(std::string)> deliver)
    : Channel(id, [deliver = std::move(deliver)](std::string text, Delivered delivered) {
        deliver(std::move(text));
        if (delivered) delivered();
      }) {}

Channel::Channel(std::uint64_t id, std::function<void(std::string, Delivered)> deliver)
    : id_(id), deliver_(std::make_shared<const std::function<void(std::string, Delivered)>>(std::move(deliver))) {}

void Channel::send(const nlohmann::json& message) const { (*deliver_)(to_json_text(message), nullptr); }

void Channel::send(const nlohmann::json& message, Delivered delivered) const {
  (*deliver_)(to_json_text(message), std::move(delivered));
}

}  // namespace kestrova::shell
