/*
 * Builds the text by overload resolution: append_case walks the fields of a case through its
 * Describe and hands each member to the append that fits its type, and the overloads for optionals
 * and sequences call append again for what they hold. All of them write to the one string the
 * caller passes in.
 */
#pragma once
// One-line debug text of described values: `Case { field: value, ... }`,
// strings quoted, absent optionals as None.

#include "kestrova/proto/record_codec.hpp"
#include "kestrova/proto/session_code.hpp"

#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::proto::debug_text {

inline void append(std::string& out, const std::string& v) {
  JsonWriter w(out);
  w.string(v);
}
inline void append(std::string& out, const SessionCode& v) { out += v.diagnostic(); }
inline void append(std::string& out, const boost::uuids::uuid& v) { out += boost::uuids::to_string(v); }
// As a non-template exact match this wins over the integral template below, which would print true
// as 1.
inline void append(std::string& out, bool v) { out += v ? "true" : "false"; }
template <std::integral I>
void append(std::string& out, I v) {
  out += std::to_string(v);
}
template <class T>
void append(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *v);
  out += ')';
}
template <class Seq>
void append_seq(std::string& out, const Seq& v) {
  out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ", ";
    first = false;
    // Overloads for std element types must be declared above this function: argument-dependent
    // lookup searches std for them, not this namespace.
    append(out, e);
  }
  out += ']';
}
template <class T, std::size_t N>
void append(std::string& out, const std::array<T, N>& v) {
  append_seq(out, v);
}
template <class T>
void append(std::string& out, const std::vector<T>& v) {
  append_seq(out, v);
}

template <class Case>
void append_case(std::string& out, const Case& c) {
  out += Describe<Case>::name;
  bool first = true;
  // The trailing auto... swallows codec markers such as as_base64, so they have no effect on this
  // text.
  Describe<Case>::fields(c, [&](std::string_view name, const auto& member, auto...) {
    out += first ? " { " : ", ";
    first = false;
    out += name;
    out += ": ";
    append(out, member);
  });
  // The brace was opened by the first field, so a case without fields prints its bare name:
  // GetHomeDir, but MakeDir { path: "/a" }.
  if (!first) out += " }";
}

}  // namespace kestrova::proto::debug_text
