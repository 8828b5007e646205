#pragma once
// The nine-digit code by which a viewer names a host.
//
//   auto code = SessionCode::parse("123 456 789");  // keeps ASCII digits only
//   code->display();     // "123-456-789"
//   to_json(*code);      // [49,50,51,52,53,54,55,56,57]  (character codes)

#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::proto {

class SessionCode {
 public:
  using Bytes9 = std::array<std::uint8_t, 9>;

  // Nine zero bytes; real codes come from parse() or the wire.
  SessionCode() = default;
  explicit SessionCode(const Bytes9& bytes) : bytes_(bytes) {}

  // Keeps, in order, every ASCII digit of `typed`; a code only when exactly nine remain.
  static std::optional<SessionCode> parse(std::string_view typed);

  const Bytes9& bytes() const { return bytes_; }

  // Three groups of three joined by "-"; "???-???-???" when the bytes are not UTF-8.
  std::string display() const;
  // "SessionCode([49, 50, 51, 52, 53, 54, 55, 56, 57])", for texts that print whole messages.
  std::string diagnostic() const;

  friend bool operator==(const SessionCode&, const SessionCode&) = default;

 private:
  Bytes9 bytes_{};
};

// An array of exactly nine numbers from 0 to 255.
bool read_json(JsonDecoder& d, ValueRef v, SessionCode& out);
void write_json(JsonWriter& w, const SessionCode& v);

}  // namespace kestrova::proto
