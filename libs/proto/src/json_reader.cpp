/*
 * Turns parsed JSON values into C++ values, one read_json overload per target type, each returning
 * false on failure. The reason for a failure is kept in the JsonDecoder: a reader calls fail()
 * directly or through fail_type() and fail_length(), outer code may add a location with place(),
 * and error() finally builds the message. Since only the first fault is kept, callers should stop
 * at the first false and ask for error() afterwards. Integer overloads share read_integer, which
 * does the range checks.
 */
#include "kestrova/proto/json_reader.hpp"

#include "kestrova/proto/base64.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "kestrova/proto/proto_error.hpp"
#include "utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrova::proto {
namespace {

bool looks_integral(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

template <class I>
bool read_integer(JsonDecoder& d, ValueRef v, I& out, std::string_view name) {
  using L = std::numeric_limits<I>;
  if (v.type() == JsonType::integer) {
    if (v.is_negative()) {
      // Unsigned targets skip this branch at compile time, so a negative value such as -1 goes
      // straight to the failure below.
      if constexpr (std::is_signed_v<I>) {
        if (v.as_i64() >= static_cast<std::int64_t>(L::min())) {
          out = static_cast<I>(v.as_i64());
          return true;
        }
      }
      return d.fail(v, fmt::format("invalid value: integer `{}`, expected {}", v.as_i64(), name));
    }
    // Both sides are unsigned 64-bit, so the comparison cannot wrap: for i64, 9223372036854775807
    // passes and 9223372036854775808 is refused.
    if (v.as_u64() <= static_cast<std::uint64_t>(L::max())) {
      out = static_cast<I>(v.as_u64());
      return true;
    }
    return d.fail(v, fmt::format("invalid value: integer `{}`, expected {}", v.as_u64(), name));
  }
  // An integer literal that was typed as a general number is reported as a bad value, not a bad
  // type. Text such as `1.0` or `1e3` falls through to the type error instead.
  if (v.type() == JsonType::number && looks_integral(v.number_text())) {
    return d.fail(v, fmt::format("invalid value: integer `{}`, expected {}", v.number_text(), name));
  }
  return fail_type(d, v, name);
}

bool hex_value(char c, std::uint8_t& out) {
  if (c >= '0' && c <= '9') {
    out = static_cast<std::uint8_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    out = static_cast<std::uint8_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    out = static_cast<std::uint8_t>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// Accepts just the 36-character form with hyphens at 8, 13, 18 and 23, in either letter case.
// Bytes are stored as they are parsed, so a failure halfway leaves `out` partly overwritten.
bool parse_uuid(std::string_view s, boost::uuids::uuid& out) {
  if (s.size() != 36) return false;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    std::uint8_t hi = 0, lo = 0;
    // Digit groups have even lengths (8, 4, 4, 4, 12), so a pair never straddles a hyphen and the
    // last one is at 34 and 35, which keeps i + 1 in range.
    if (!hex_value(s[i], hi) || !hex_value(s[i + 1], lo)) return false;
    out.data[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

}  // namespace

// Later faults are dropped, so the earliest cause survives while callers unwind. The fault stores
// a pointer to the document, which must therefore stay alive until error() has run. Returning
// false lets readers write `return d.fail(...)`.
bool JsonDecoder::fail(ValueRef at, std::string what) {
  if (!fault_) fault_ = Fault{std::move(what), {}, at.offset(), &at.document()};
  return false;
}

// The first non-empty location wins; calls made after that, or with no fault recorded, change
// nothing.
void JsonDecoder::place(std::string_view where) {
  if (fault_ && fault_->where.empty()) fault_->where = where;
}

// Joins the parts as "what where at location", leaving out `where` if it was never set. Without a
// fault it still returns a decode error, not an empty result.
Error JsonDecoder::error() const {
  if (!fault_) return Error("no decode fault recorded", to_error_code(ProtoError::decode));
  std::string text = fault_->what;
  if (!fault_->where.empty()) {
    text += ' ';
    text += fault_->where;
  }
  text += " at ";
  text += fault_->doc->location(fault_->offset);
  return Error(std::move(text), to_error_code(ProtoError::decode));
}

std::string describe_value(ValueRef v) {
  switch (v.type()) {
    case JsonType::null:
      return "null";
    case JsonType::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonType::integer:
      return v.is_negative() ? fmt::format("integer `{}`", v.as_i64()) : fmt::format("integer `{}`", v.as_u64());
    case JsonType::number:
      // The literal's own text is shown, so digits that no 64-bit integer could hold still appear
      // as written, up to the limit.
      return fmt::format("{} `{}`", looks_integral(v.number_text()) ? "integer" : "floating point",
                         utf8::truncate(v.number_text(), 40));
    case JsonType::string: {
      std::string out = "string ";
      // Quoting through JsonWriter escapes control characters and quotes, so text from the input
      // cannot break up the message. The dots are added inside the quotes, only when something was
      // cut.
      JsonWriter w(out);
      const auto s = v.str();
      const auto cut = utf8::truncate(s, 64);
      w.string(cut.size() < s.size() ? std::string(cut) + "..." : std::string(s));
      return out;
    }
    case JsonType::array:
      return "array";
    case JsonType::object:
      return "object";
  }
  return "value";
}

bool fail_type(JsonDecoder& d, ValueRef v, std::string_view expected) {
  return d.fail(v, fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

bool fail_length(JsonDecoder& d, ValueRef v, std::size_t expected, std::string_view what) {
  return d.fail(v, fmt::format("invalid length {}, expected an array of {} {}", v.size(), expected, what));
}

bool read_json(JsonDecoder& d, ValueRef v, bool& out) {
  if (v.type() != JsonType::boolean) return fail_type(d, v, "a boolean");
  out = v.as_bool();
  return true;
}

// Comparing data pointers tells whether the returned view already lies in `out`; a view into other
// storage still has to be copied.
bool read_json(JsonDecoder& d, ValueRef v, std::string& out) {
  if (!v.is_string()) return fail_type(d, v, "a string");
  // Decoded straight into the field, so the document keeps no copy.
  if (const auto text = v.str(out); text.data() != out.data()) out.assign(text);
  return true;
}

bool read_json(JsonDecoder& d, ValueRef v, float& out) {
  // Integers are accepted for floats too, but large ones may round: 16777217 is stored as
  // 16777216.
  if (v.type() == JsonType::integer) {
    // Every 64-bit integer lies well inside the binary32 range.
    out = v.is_negative() ? static_cast<float>(v.as_i64()) : static_cast<float>(v.as_u64());
    return true;
  }
  if (v.type() != JsonType::number) return fail_type(d, v, "f32");
  // Parsing directly as float rounds once; going through double first could round twice and give a
  // neighbouring value.
  const auto text = v.number_text();
  float f = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
  if (ec == std::errc() && end == text.data() + text.size()) {
    out = f;
    return true;
  }
  // Out of binary32 range. Numbers beyond binary64 never get here (the lexer
  // refuses them), so a binary64 miss is an underflow. An overflow is refused:
  // it would become an infinity, which is written back as null and read by no
  // reader. An underflow rounds to zero or a subnormal, keeping its sign.
  double wide = text.starts_with('-') ? -0.0 : 0.0;
  // from_chars leaves its target unchanged when out of range, so the signed zero set above is the
  // result for text like `-1e-400`.
  const auto [wend, wec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  (void)wend;
  // Magnitude separates the two float failures: 1e-50 is below 1 and narrows to zero, while 1e39
  // fits a double but is refused.
  if (wec == std::errc::result_out_of_range || (wec == std::errc() && std::fabs(wide) < 1.0)) {
    out = static_cast<float>(wide);
    return true;
  }
  return d.fail(v, fmt::format("invalid value: number `{}` is beyond the range of f32", utf8::truncate(text, 40)));
}

bool read_json(JsonDecoder& d, ValueRef v, std::uint8_t& out) { return read_integer(d, v, out, "u8"); }
bool read_json(JsonDecoder& d, ValueRef v, std::uint16_t& out) { return read_integer(d, v, out, "u16"); }
bool read_json(JsonDecoder& d, ValueRef v, std::uint32_t& out) { return read_integer(d, v, out, "u32"); }
bool read_json(JsonDecoder& d, ValueRef v, std::uint64_t& out) { return read_integer(d, v, out, "u64"); }
bool read_json(JsonDecoder& d, ValueRef v, std::int64_t& out) { return read_integer(d, v, out, "i64"); }

bool read_json(JsonDecoder& d, ValueRef v, boost::uuids::uuid& out) {
  if (!v.is_string()) return fail_type(d, v, "a UUID string");
  if (!parse_uuid(v.str(), out)) {
    return d.fail(v, fmt::format("invalid value: {}, expected a hyphenated UUID", describe_value(v)));
  }
  return true;
}

// The decoder's own message becomes the fault text, placed at this value's position.
bool read_base64(JsonDecoder& d, ValueRef v, Bytes& out) {
  if (!v.is_string()) return fail_type(d, v, "a base64 string");
  auto r = base64_bytes::decode_into(v.str(), out);
  if (!r) return d.fail(v, r.error().message());
  return true;
}

}  // namespace kestrova::proto
