#pragma once
// Compact JSON output (no whitespace) appended to a string.
//
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("kind"); w.string("Hello");
//   w.end_object();

#include "kestrova/proto/bytes.hpp"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::proto {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Keys are our own field names and are written as they are.
  void key(std::string_view k);

  void null();
  void boolean(bool v);
  void integer(std::uint64_t v);
  void integer(std::int64_t v);
  // Shortest text that reads back as the same binary32 value; null when not finite.
  void f32(float v);
  // Shortest text that reads back as the same binary64 value; null when not finite.
  void f64(double v);
  // Text escaped as RFC 8259 asks; bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view v);
  void base64(std::span<const std::uint8_t> bytes);

  std::string& out() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
  }
  void open(char c) {
    separate();
    out_ += c;
    need_comma_ = false;
  }
  void close(char c) {
    out_ += c;
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

inline void write_json(JsonWriter& w, bool v) { w.boolean(v); }
inline void write_json(JsonWriter& w, std::string_view v) { w.string(v); }
inline void write_json(JsonWriter& w, const std::string& v) { w.string(v); }
inline void write_json(JsonWriter& w, float v) { w.f32(v); }
template <std::unsigned_integral I>
  requires(!std::same_as<I, bool>)
void write_json(JsonWriter& w, I v) {
  w.integer(static_cast<std::uint64_t>(v));
}
template <std::signed_integral I>
void write_json(JsonWriter& w, I v) {
  w.integer(static_cast<std::int64_t>(v));
}
void write_json(JsonWriter& w, const boost::uuids::uuid& v);

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_json(w, e);
  w.end_array();
}

template <class T, std::size_t N>
void write_json(JsonWriter& w, const std::array<T, N>& v) {
  w.begin_array();
  for (const auto& e : v) write_json(w, e);
  w.end_array();
}

}  // namespace kestrova::proto
