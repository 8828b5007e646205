#pragma once
// The answer to one page call: a JSON value or a plain error text, given once, from any
// thread. A responder dropped without an answer fails the call, so no page promise hangs.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace kestrova::shell {

class Responder {
 public:
  // Receives (true, JSON text) or (false, error text), exactly once.
  using Answer = std::function<void(bool ok, std::string text)>;

  static constexpr std::string_view kDroppedError = "command ended without an answer";

  explicit Responder(Answer answer);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const nlohmann::json& value);
  // A value the caller wrote itself (its key order kept); must be one valid JSON text.
  void resolve_json_text(std::string json_text);
  void reject(std::string message);
  bool answered() const { return !answer_; }

 private:
  void finish(bool ok, std::string text);
  Answer answer_;
};

// Compact JSON; text that is not valid UTF-8 is written with replacement characters
// instead of failing.
std::string to_json_text(const nlohmann::json& value);

}  // namespace kestrova::shell
