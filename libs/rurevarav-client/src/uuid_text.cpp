/*
 * Converts UUIDs between 16 bytes and the 36-character hyphenated text, reading hex digits of
 * either case and writing lower case, so a round trip may change the letters' case.
 */
#include "kestrova/rurevarav/uuid_text.hpp"

namespace kestrova::rurevarav {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<boost::uuids::uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  boost::uuids::uuid id{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // Counting digits apart from characters keeps hyphens out of the byte index; "a4" first stores
    // 0xa0, then ors in 4 to give 0xa4.
    auto& byte = id.data[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
    ++nibble;
  }
  return id;
}

std::string format_uuid(const boost::uuids::uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // At two digits a byte, these hyphens land on text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id.data[i] >> 4];
    out += kHex[id.data[i] & 0x0f];
  }
  return out;
}

}  // namespace kestrova::rurevarav
