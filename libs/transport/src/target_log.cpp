#include "target_log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kestrova::transport {

void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message,
            std::initializer_list<LogField> fields) {
  std::string line(message);
  for (const auto& [key, value] : fields) fmt::format_to(std::back_inserter(line), " {}={}", key, value);

  if (auto named = spdlog::get(std::string(target))) {
    named->log(level, line);
    return;
  }
  const auto base = spdlog::default_logger();
  if (!base->should_log(level)) return;
  // Rare records only (warnings, start-up), so a short-lived logger that follows the
  // sinks installed right now is cheap enough.
  spdlog::logger logger(std::string(target), base->sinks().begin(), base->sinks().end());
  logger.set_level(base->level());
  logger.log(level, line);
}

std::string quoted(std::string_view text) {
  // Escaped so that a value read from outside cannot break the record into two lines.
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrova::transport
