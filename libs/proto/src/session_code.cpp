#include "kestrova/proto/session_code.hpp"

#include "utf8.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrova::proto {

std::optional<SessionCode> SessionCode::parse(std::string_view typed) {
  // ASCII digits never occur inside a multi-byte UTF-8 sequence, so a byte
  // walk keeps exactly the characters U+0030 to U+0039.
  Bytes9 kept{};
  std::size_t n = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') continue;
    if (n == kept.size()) return std::nullopt;
    kept[n++] = static_cast<std::uint8_t>(c);
  }
  if (n != kept.size()) return std::nullopt;
  return SessionCode(kept);
}

std::string SessionCode::display() const {
  const std::string_view raw(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  std::string text;
  if (!utf8::is_valid(raw)) {
    text = "?????????";
  } else {
    // Valid UTF-8 that is not all ASCII cannot be cut into groups of three
    // characters by bytes; such codes only come from the wire and show '?'
    // for every byte outside ASCII.
    for (auto b : bytes_) text += b < 0x80 ? static_cast<char>(b) : '?';
  }
  return fmt::format("{}-{}-{}", text.substr(0, 3), text.substr(3, 3), text.substr(6, 3));
}

std::string SessionCode::diagnostic() const { return fmt::format("SessionCode([{}])", fmt::join(bytes_, ", ")); }

bool read_json(JsonDecoder& d, ValueRef v, SessionCode& out) {
  if (!v.is_array()) return fail_type(d, v, "a session code (an array of 9 numbers)");
  SessionCode::Bytes9 bytes{};
  if (!read_json(d, v, bytes)) return false;
  out = SessionCode(bytes);
  return true;
}

void write_json(JsonWriter& w, const SessionCode& v) { write_json(w, v.bytes()); }

}  // namespace kestrova::proto
