/*
 * Writes a message from the page as one log record, after rewriting control characters as visible
 * escapes so that a line break in the text cannot start a new record.
 */
#include "kestrova/commands/diagnostic_log.hpp"

#include "kestrova/log/log.hpp"

#include <fmt/format.h>

namespace kestrova::commands {

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      // Doubling the backslash keeps a typed \n distinct from an escaped line break.
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
      continue;
    }
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

void log_diagnostic(std::string_view msg) { log::info(kDiagnosticTarget, escape_control_characters(msg)); }

}  // namespace kestrova::commands
