#include "kestrova/state/rurevarav_url.hpp"

#include <cstdint>
#include <cstdlib>

namespace kestrova::state {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `text[i]`, advancing i; false on anything ill-formed
// (overlong forms, surrogates, values past U+10FFFF, truncation).
bool decode_one(std::string_view text, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (text.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    out = (out << 6) | (b & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Whether the text is only Unicode white space; nullopt when it is not UTF-8.
std::optional<bool> is_blank(std::string_view text) {
  bool blank = true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!decode_one(text, i, c)) return std::nullopt;
    blank = blank && is_white_space(c);
  }
  return blank;
}

}  // namespace

std::string_view default_rurevarav_url() { return KR_DEFAULT_RUREVARAV_URL; }

std::optional<std::string> rurevarav_url_from_env() {
  const char* raw = std::getenv("KR_RUREVARAV_URL");
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  const auto blank = is_blank(value);
  if (!blank || *blank) return std::nullopt;
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace kestrova::state
