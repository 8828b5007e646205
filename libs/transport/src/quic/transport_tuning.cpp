/*
 * Reads the keep-alive and idle timeouts from the environment and converts them to nanoseconds.
 * For each setting read_env_secs() checks the encoding, trims Unicode white space and parses a
 * decimal number, and it falls back to the default when a step fails or the number is zero. The
 * values stay in seconds until the accessors scale them, capped at kMaxTimerNs.
 */
#include "kestrova/transport/quic/transport_tuning.hpp"

#include "../target_log.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace kestrova::transport {
namespace {

// Decodes one UTF-8 code point at `pos`, advancing it; nullopt on a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  // Requires `pos < s.size()`, which the loops calling this check first. `pos` moves only on
  // success.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // The last continuation byte sits at `pos + extra`, so that index must lie inside the string
  // before the loop reads it.
  if (pos + extra >= s.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for E2 80 83 the lead gives 0x2, then 0x80, then
    // 0x2003.
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past the Unicode range. C0 A0, for example,
  // decodes to 0x20, below the 0x80 minimum for two bytes.
  if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  pos += 1 + extra;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (!next_code_point(s, pos)) return false;
  return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(*next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const bool space = is_white_space(*next_code_point(s, pos));
    // `end` moves only past non-space characters, so inner spaces survive and trailing ones drop:
    // for "a b  " it goes to 1, then 3, and stays there.
    if (!space) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks for overflow before multiplying. With value 1844674407370955161 a next digit of 5
    // still fits, giving the 64-bit maximum, while 6 is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::uint64_t secs_to_ns_saturating(std::uint64_t secs) {
  constexpr std::uint64_t kNsPerSec = 1'000'000'000;
  // Comparing against the divided cap avoids a product that could wrap around.
  if (secs >= kMaxTimerNs / kNsPerSec) return kMaxTimerNs;
  return secs * kNsPerSec;
}

std::uint64_t TransportTuning::keep_alive_ns() const { return secs_to_ns_saturating(keep_alive_secs); }
std::uint64_t TransportTuning::idle_timeout_ns() const {
  return secs_to_ns_saturating(idle_timeout_secs);
}

std::uint64_t read_env_secs(std::string_view key, std::uint64_t default_secs) {
  const char* raw = std::getenv(std::string(key).c_str());
  if (raw == nullptr) return default_secs;
  const std::string_view value(raw);
  // trim_white_space() dereferences each decoded character unchecked, so malformed text must stop
  // here; it also stays out of the log.
  if (!is_valid_utf8(value)) return default_secs;

  const auto parsed = parse_u64(trim_white_space(value));
  // " 20 " and "+20" give 20, while "0" and an empty value give the default with a warning.
  if (parsed && *parsed != 0) return *parsed;
  log_to(kTransportTarget, spdlog::level::warn, "invalid value; using default",
         {{"key", quoted(key)}, {"value", quoted(value)}, {"default_secs", std::to_string(default_secs)}});
  return default_secs;
}

std::shared_ptr<const TransportTuning> tuned_transport() {
  auto tuning = std::make_shared<TransportTuning>();
  tuning->keep_alive_secs = read_env_secs("KR_KEEP_ALIVE_SECS", 3);
  tuning->idle_timeout_secs = read_env_secs("KR_IDLE_TIMEOUT_SECS", 15);
  return tuning;
}

}  // namespace kestrova::transport
