#include "kestrova/multi_session/session_error_text.hpp"

#include <array>
#include <string>

namespace kestrova::multi_session {

namespace {

constexpr std::string_view kRelayErrorPrefix = "relay error: ";
constexpr std::array<std::string_view, 4> kTerminalPhrases = {
    "incorrect password", "wrong password", "invalid password", "active session"};

}  // namespace

std::string deepest_message(const Error& error) {
  std::string text = error.root_cause();
  if (text.starts_with(kRelayErrorPrefix)) text.erase(0, kRelayErrorPrefix.size());
  return text;
}

bool is_terminal_error(std::string_view text) {
  // ASCII folding is enough: no character outside ASCII lower-cases to a letter of the
  // phrases, so full Unicode lower-casing would match exactly the same texts.
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto phrase : kTerminalPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace kestrova::multi_session
