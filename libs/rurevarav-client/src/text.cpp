/*
 * Text helpers for URLs, received bytes and header values. to_text_lossy relies on
 * utf8_sequence_length to tell well-formed sequences from bytes it must replace.
 */
#include "kestrova/rurevarav/text.hpp"

#include <cstdint>

namespace kestrova::rurevarav {

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 (RFC 3629 table).
std::size_t utf8_sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  auto cont = [&](std::size_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Reads the first byte unconditionally, so `s` must not be empty.
  std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms. The narrower second-byte ranges below likewise
  // exclude overlong forms after E0 and F0, surrogates after ED, and values above U+10FFFF after
  // F4.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = utf8_sequence_length(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so decoding resumes at the next one: E2 82 41 becomes two replacement
      // characters and then "A".
      n = 1;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

bool is_valid_header_value(std::string_view text) {
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up could be negative and fail the control-character test.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace kestrova::rurevarav
