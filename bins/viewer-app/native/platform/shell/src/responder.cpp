/*
 * Answers a request at most once: the first `resolve` or `reject` takes the callback out of
 * `answer_`, and later calls do nothing. A responder destroyed or overwritten while unanswered
 * rejects with `kDroppedError`, so the request does not stay open.
 */
#include "kestrova/shell/responder.hpp"

#include <utility>

namespace kestrova::shell {

Responder::Responder(Answer answer) : answer_(std::move(answer)) {}

// Emptied explicitly, since a moved-from `std::function` may still hold a target and would answer
// again on destruction.
Responder::Responder(Responder&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (answer_) finish(false, std::string(kDroppedError));
    answer_ = std::exchange(other.answer_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (answer_) finish(false, std::string(kDroppedError));
}

void Responder::resolve(const nlohmann::json& value) { finish(true, to_json_text(value)); }

void Responder::resolve_json_text(std::string json_text) { finish(true, std::move(json_text)); }

void Responder::reject(std::string message) { finish(false, std::move(message)); }

void Responder::finish(bool ok, std::string text) {
  if (auto answer = std::exchange(answer_, nullptr)) answer(ok, std::move(text));
}

std::string to_json_text(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of making `dump` throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrova::shell
