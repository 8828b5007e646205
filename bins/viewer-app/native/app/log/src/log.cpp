/*
 * Builds a record's text from its message and fields and hands it to the sinks of spdlog's default
 * logger. write() checks the logger's level before it formats, so a record ruled out there costs
 * no string work. It then goes past the logger's own log call and gives the sinks the record
 * directly, with the target in place of the logger's name.
 */
#include "kestrova/log/log.hpp"

#include "kestrova/log/level_map.hpp"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace kestrova::log {

std::string_view display(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "?";
}

namespace {

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  // Bytes are taken as unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char
  // and count as control characters.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view v) {
  out.push_back('"');
  for (char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          // The high four bits come first: 0x1f gives '1' then 'f', so the text reads \x1f.
          out.push_back(kHex[(c >> 4) & 0xf]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string with_fields(std::string_view message, std::initializer_list<Field> fields) {
  std::string out(message);
  for (const Field& f : fields) {
    out.push_back(' ');
    out.append(f.name);
    out.push_back('=');
    if (needs_quotes(f.value)) append_quoted(out, f.value);
    else out.append(f.value);
  }
  return out;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (level == Level::Off) return;
  spdlog::logger* logger = spdlog::default_logger_raw();
  const auto lvl = to_spdlog(level);
  if (!logger->should_log(lvl)) return;
  // The spdlog record below keeps views of this string and of the target, so both must outlive the
  // sink calls.
  const std::string text = with_fields(message, fields);
  // The record carries its target where spdlog keeps a logger's name, so one logger serves
  // every module and the filter sees the target.
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               lvl, spdlog::string_view_t(text.data(), text.size()));
  for (const auto& sink : logger->sinks()) {
    if (!sink->should_log(lvl)) continue;
    try {
      sink->log(msg);
    } catch (const std::exception&) {
      // A failing output must not take the caller down; there is nowhere left to say so.
    }
  }
}

}  // namespace kestrova::log
