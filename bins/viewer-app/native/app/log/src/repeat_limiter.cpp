/*
 * Keeps entries by level, target and fixed message, each opened by its first record and erased
 * once its window has run out. Repeats do not extend the window. admit() closes what is due before
 * its lookup, so a record that arrives exactly at the end of a window starts a new one. The mutex
 * guards the entries; next_close_ is changed under it but can be read without it, which keeps
 * close_windows() cheap while nothing is due.
 */
#include "kestrova/log/repeat_limiter.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::log {

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string_view RepeatLimiter::fixed_message(std::string_view text) {
  // In "two a=1 b=2" the first '=' is at 5, the name starts at 4 and a space precedes it, so the
  // result is the first three characters. An '=' with no name, or with no space before the name,
  // is passed over.
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t start = eq;
    while (start > 0 && name_char(text[start - 1])) --start;
    if (start < eq && start > 0 && text[start - 1] == ' ') return text.substr(0, start - 1);
  }
  return text;
}

RepeatLimiter::Verdict RepeatLimiter::admit(Level level, std::string_view target, std::string_view text,
                                            Clock::time_point now) {
  const std::string_view message = fixed_message(text);
  // The level is part of the key: an ERROR must never be counted under a WARN.
  std::string key;
  key.reserve(2 + target.size() + 1 + message.size());
  // The zero bytes keep the parts apart, so target "ab" with message "c" differs from "a" with
  // "bc". The level digit leads, so the map lists WARN entries before ERROR ones.
  key.push_back(static_cast<char>('0' + static_cast<int>(level)));
  key.push_back('\0');
  key.append(target).push_back('\0');
  key.append(message);

  Verdict verdict;
  std::lock_guard lock(mutex_);
  close_due(now, verdict.closed);
  if (auto it = sources_.find(key); it != sources_.end()) {
    Source& source = it->second;
    auto variant = std::find_if(source.variants.begin(), source.variants.end(),
                                [&](const Variant& v) { return v.text == text; });
    if (variant != source.variants.end()) {
      ++variant->held;
      verdict.write = false;
    } else if (source.variants.size() < kMaxVariants) {
      source.variants.push_back({.level = level, .text = std::string(text)});
    } else {
      // Texts past the limit are not stored, so a second copy of one adds to this count too.
      ++source.variants_held;
      verdict.write = false;
    }
    return verdict;
  }
  // verdict.write is still true: with the table full, a new message is written and not tracked.
  if (sources_.size() >= kMaxSources) return verdict;
  const Clock::time_point end = now + window_;
  sources_.emplace(std::move(key), Source{.level = level,
                                          .target = std::string(target),
                                          .message = std::string(message),
                                          .window_end = end,
                                          .variants = {{.level = level, .text = std::string(text)}}});
  note_window_end(end);
  return verdict;
}

std::vector<RepeatLimiter::Held> RepeatLimiter::close_windows(Clock::time_point now) {
  std::vector<Held> out;
  if (now.time_since_epoch().count() < next_close_.load(std::memory_order_relaxed)) return out;
  std::lock_guard lock(mutex_);
  close_due(now, out);
  return out;
}

void RepeatLimiter::close_due(Clock::time_point now, std::vector<Held>& out) {
  if (now.time_since_epoch().count() < next_close_.load(std::memory_order_relaxed)) return;
  Clock::time_point next = Clock::time_point::max();
  for (auto it = sources_.begin(); it != sources_.end();) {
    Source& source = it->second;
    if (source.window_end > now) {
      next = std::min(next, source.window_end);
      ++it;
      continue;
    }
    for (const Variant& v : source.variants) {
      if (v.held > 0) out.push_back({v.level, source.target, v.text + " suppressed=" + std::to_string(v.held)});
    }
    if (source.variants_held > 0) {
      out.push_back({source.level, source.target,
                     source.message + " suppressed_variants=" + std::to_string(source.variants_held)});
    }
    it = sources_.erase(it);
  }
  next_close_.store(next.time_since_epoch().count(), std::memory_order_relaxed);
}

void RepeatLimiter::note_window_end(Clock::time_point end) {
  const Clock::rep at = end.time_since_epoch().count();
  // Called with the lock held, so no other writer can come between the load and the store.
  if (at < next_close_.load(std::memory_order_relaxed)) next_close_.store(at, std::memory_order_relaxed);
}

}  // namespace kestrova::log
