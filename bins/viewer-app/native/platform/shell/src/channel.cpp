#include "kestrova/shell/channel.hpp"

#include "kestrova/shell/responder.hpp"

namespace kestrova::shell {

Channel::Channel(std::uint64_t id, std::function<void(std::string)> deliver)
    : id_(id), deliver_(std::make_shared<const std::function<void(std::string)>>(std::move(deliver))) {}

void Channel::send(const nlohmann::json& message) const { (*deliver_)(to_json_text(message)); }

}  // namespace kestrova::shell
