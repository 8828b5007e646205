/*
 * Parses a filter text into an optional bare level and a list of target directives, then answers
 * lookups by scanning that list. Comparisons rest on the order of Level: a higher value is more
 * severe, and Off lies above them all. Parsing gives either a complete filter or nothing, so one
 * bad item discards the items before it.
 */
#include "kestrova/log/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

bool valid_target(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

// What follows the prefix must be empty or start with "::", so "viewer" covers "viewer::x" but not
// "viewer_app_lib".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

LogFilter LogFilter::info() {
  LogFilter f;
  f.fallback_ = Level::Info;
  return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  bool any = false;
  // The !any part lets an empty text in once; it then breaks out below and ends as nullopt, as
  // ",," does.
  while (!text.empty() || !any) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) {
      if (text.empty()) break;
      continue;
    }
    any = true;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return std::nullopt;
      f.fallback_ = *level;
      continue;
    }
    const auto target = trim(item.substr(0, eq));
    const auto level = parse_level(trim(item.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    f.directives_.push_back({std::string(target), *level});
  }
  if (!any) return std::nullopt;
  return f;
}

Level LogFilter::level_for(std::string_view target) const {
  // Two covering directives of equal length are both the same prefix of the target, so a tie means
  // the same name.
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // Later directives for the same target override earlier ones.
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  if (best) return best->level;
  return fallback_.value_or(Level::Off);
}

bool LogFilter::enabled(std::string_view target, Level level) const {
  const Level min = level_for(target);
  // Without the Off test, a record whose own level is Off would pass for a target that is off,
  // since Off >= Off.
  return min != Level::Off && level >= min;
}

Level LogFilter::most_verbose() const {
  // Off is the largest value, so it gives way to any other level: "off,a=info" yields Info.
  Level most = fallback_.value_or(Level::Off);
  for (const Directive& d : directives_) most = std::min(most, d.level);
  return most;
}

}  // namespace kestrova::log
