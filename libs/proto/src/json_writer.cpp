/*
 * Appends JSON text to a caller's string, one value at a time. The methods share need_comma_: each
 * value calls separate() before writing and sets the flag afterwards, while key() clears it so
 * that its value follows the colon directly. Callers thus emit key() and then exactly one value
 * for each member.
 */
#include "kestrova/proto/json_writer.hpp"

#include "kestrova/proto/base64.hpp"
#include "utf8.hpp"

#include <boost/uuid/uuid_io.hpp>

#include <charconv>
#include <cmath>

namespace kestrova::proto {

// The name is copied without escaping, so it must contain no quotes, backslashes or control
// characters.
void JsonWriter::key(std::string_view k) {
  separate();
  out_ += '"';
  out_ += k;
  out_ += "\":";
  need_comma_ = false;
}

void JsonWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::integer(std::uint64_t v) {
  separate();
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::integer(std::int64_t v) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

// JSON has no infinity or NaN, so those become null. Other values get the shortest digits that
// read back as the same float.
void JsonWriter::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  separate();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // "1e+30" reads fine, but the plus sign is noise.
  for (char* p = buf; p != r.ptr; ++p) {
    if (*p != '+') out_ += *p;
  }
  need_comma_ = true;
}

void JsonWriter::f64(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  separate();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (char* p = buf; p != r.ptr; ++p) {
    if (*p != '+') out_ += *p;
  }
  need_comma_ = true;
}

// Bytes that need no escape are copied in runs. For "a", newline, "b", the run "a" is flushed,
// `\n` is written as an escape, and "b" follows at the end.
void JsonWriter::string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  separate();
  out_ += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A valid multi-byte sequence stays in the run; a length of 0 means invalid, and then just
      // this one byte is replaced and scanning resumes at the next.
      const std::size_t n = utf8::sequence_length(v.substr(i));
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out_.append(v.substr(run, i - run));
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
        } else {
          out_ += "\xEF\xBF\xBD";  // not UTF-8: written as the replacement character
        }
    }
    run = ++i;
  }
  out_.append(v.substr(run));
  out_ += '"';
  need_comma_ = true;
}

void JsonWriter::base64(std::span<const std::uint8_t> bytes) {
  separate();
  // The extra 2 bytes are the quotes. The base64 alphabet needs no escaping, so string() is
  // bypassed.
  out_.reserve(out_.size() + base64_bytes::encoded_size(bytes.size()) + 2);
  out_ += '"';
  base64_bytes::encode_append(bytes, out_);
  out_ += '"';
  need_comma_ = true;
}

// Writes the lower-case hyphenated form, which the UUID reader accepts.
void write_json(JsonWriter& w, const boost::uuids::uuid& v) { w.string(boost::uuids::to_string(v)); }

}  // namespace kestrova::proto
