#pragma once
// A streaming channel the page created and passed as a command argument (the video
// channel of a session, for one). Messages reach the page's `onmessage` one at a time,
// in the order they were sent. Copies share the channel; send() works from any thread
// and does nothing once the page that made the channel has gone.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::shell {

class Channel {
 public:
  // Runs once the page has run the message's handler (or the message was lost because the
  // page has gone), on the thread that delivers; lets a producer bound what is still
  // waiting for a page that falls behind.
  using Delivered = std::function<void()>;

  // `deliver` receives each message as compact JSON text.
  Channel(std::uint64_t id, std::function<void(std::string json_text)> deliver);
  // `deliver` also receives the callback to run once the page has taken that message.
  Channel(std::uint64_t id, std::function<void(std::string json_text, Delivered delivered)> deliver);

  std::uint64_t id() const { return id_; }
  void send(const nlohmann::json& message) const;
  void send(const nlohmann::json& message, Delivered delivered) const;

 private:
  std::uint64_t id_;
  std::shared_ptr<const std::function<void(std::string, Delivered)>> deliver_;
};

}  // namespace kestrova::shell
