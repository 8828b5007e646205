#include "kestrova/log/repeat_limiter.hpp"

#include <cctype>

namespace kestrova::log {

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string_view RepeatLimiter::fixed_message(std::string_view text) {
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t start = eq;
    while (start > 0 && name_char(text[start - 1])) --start;
    if (start < eq && start > 0 && text[start - 1] == ' ') return text.substr(0, start - 1);
  }
  return text;
}

RepeatLimiter::Verdict RepeatLimiter::admit(std::string_view target, std::string_view message,
                                            Clock::time_point now) {
  std::string key;
  key.reserve(target.size() + 1 + message.size());
  key.append(target).push_back('\0');
  key.append(message);

  std::lock_guard lock(mutex_);
  if (auto it = sources_.find(key); it != sources_.end()) {
    Source& source = it->second;
    if (now - source.window_start < window_) {
      ++source.suppressed;
      return {.write = false, .suppressed = 0};
    }
    const std::uint64_t held = source.suppressed;
    source = {.window_start = now, .suppressed = 0};
    return {.write = true, .suppressed = held};
  }
  if (sources_.size() >= kMaxSources) {
    // Sources that fell silent for a whole window have nothing left to report.
    std::erase_if(sources_, [&](const auto& entry) {
      return entry.second.suppressed == 0 && now - entry.second.window_start >= window_;
    });
    if (sources_.size() >= kMaxSources) return {};
  }
  sources_.emplace(std::move(key), Source{.window_start = now, .suppressed = 0});
  return {};
}

}  // namespace kestrova::log
