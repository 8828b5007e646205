#pragma once
// Strict readers of JSON values into C++ values.
//
// Every reader has the form `bool read_json(JsonDecoder&, ValueRef, T&)`: it
// returns false after recording the first fault in the decoder, which turns
// it into one error naming what was wrong, where in the record, and where in
// the text ("invalid value: integer `300`, expected u8 in field `level` of
// struct variant FileStreamServer::Pressure with 1 element at line 1 column 31").

#include "kestrova/error.hpp"
#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/json_document.hpp"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrova::proto {

class JsonDecoder {
 public:
  // Records the fault (only the first one counts) and returns false.
  bool fail(ValueRef at, std::string what);
  // Says in which field or record the fault sits, unless a deeper reader already did.
  void place(std::string_view where);
  bool failed() const { return fault_.has_value(); }
  // The recorded fault as a decode error.
  Error error() const;

 private:
  struct Fault {
    std::string what;
    std::string where;
    std::uint32_t offset = 0;
    const JsonDocument* doc = nullptr;
  };
  std::optional<Fault> fault_;
};

// "null", "integer `5`", "string \"abc\"", "array", ...: the found value in error texts.
std::string describe_value(ValueRef v);
// "invalid type: <found>, expected <expected>".
bool fail_type(JsonDecoder& d, ValueRef v, std::string_view expected);

bool read_json(JsonDecoder& d, ValueRef v, bool& out);
bool read_json(JsonDecoder& d, ValueRef v, std::string& out);
bool read_json(JsonDecoder& d, ValueRef v, float& out);
bool read_json(JsonDecoder& d, ValueRef v, std::uint8_t& out);
bool read_json(JsonDecoder& d, ValueRef v, std::uint16_t& out);
bool read_json(JsonDecoder& d, ValueRef v, std::uint32_t& out);
bool read_json(JsonDecoder& d, ValueRef v, std::uint64_t& out);
bool read_json(JsonDecoder& d, ValueRef v, std::int64_t& out);
// 36-character hyphenated text.
bool read_json(JsonDecoder& d, ValueRef v, boost::uuids::uuid& out);
// Standard padded base64 text (the default for Bytes is an array of numbers).
bool read_base64(JsonDecoder& d, ValueRef v, Bytes& out);

// null is absent; anything else is read as T.
template <class T>
bool read_json(JsonDecoder& d, ValueRef v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_json(d, v, value)) return false;
  out = std::move(value);
  return true;
}

bool fail_length(JsonDecoder& d, ValueRef v, std::size_t expected, std::string_view what);

template <class T>
bool read_json(JsonDecoder& d, ValueRef v, std::vector<T>& out) {
  if (!v.is_array()) return fail_type(d, v, "an array");
  out.clear();
  out.reserve(v.size());
  for (ValueRef element : v.elements()) {
    if (!read_json(d, element, out.emplace_back())) return false;
  }
  return true;
}

template <class T, std::size_t N>
bool read_json(JsonDecoder& d, ValueRef v, std::array<T, N>& out) {
  if (!v.is_array()) return fail_type(d, v, fmt::format("an array of {} elements", N));
  if (v.size() != N) return fail_length(d, v, N, "elements");
  std::size_t i = 0;
  for (ValueRef element : v.elements()) {
    if (!read_json(d, element, out[i++])) return false;
  }
  return true;
}

// Reads a whole document with read_json for T.
template <class T>
Result<T> decode_json(ValueRef v) {
  JsonDecoder d;
  T out{};
  if (!read_json(d, v, out)) return d.error();
  return out;
}

}  // namespace kestrova::proto
