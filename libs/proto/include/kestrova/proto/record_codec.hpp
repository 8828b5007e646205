#pragma once
// Generic readers and writers for records and enums, driven by a description:
//
//   template <> struct Describe<DirEntry> {
//     static constexpr std::string_view name = "DirEntry";
//     template <class S, class V> static void fields(S& s, V&& f) {
//       f("name", s.name);
//       f("png", s.png, as_base64);            // bytes as base64 text
//       f("local_addrs", s.local_addrs, defaulted);  // may be missing
//     }
//   };
//
// Records are objects with their fields in declaration order; optional fields
// take null or a missing key as absent. Internally tagged enums are types
// derived from std::variant of described cases, whose description adds the
// tag key and whether the last case is a catch-all. Enums without fields are
// described by their names in declaration order.
//
// Reading follows the text order of the members: a field met twice is refused
// as a duplicate, a field's bad value is refused where it stands, and after
// the object the first missing required field in declaration order is refused.
// Keys the record does not have are skipped without looking at their values.

#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova::proto {

template <class T>
struct Describe;

// Field options.
struct AsBase64 {};
inline constexpr AsBase64 as_base64{};
struct Defaulted {};
inline constexpr Defaulted defaulted{};
// An array that holds at most N elements: a longer one is refused before it is read.
template <std::size_t N>
struct AtMost {
  static constexpr std::size_t max = N;
};
template <std::size_t N>
inline constexpr AtMost<N> at_most{};

// Base of the description of a case or record without fields.
struct NoFields {
  template <class S, class V>
  static void fields(S&, V&&) {}
};

namespace record_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class... Opts>
constexpr bool has_base64 = (std::is_same_v<Opts, AsBase64> || ...);

template <class T>
struct length_cap {
  static constexpr std::size_t max = SIZE_MAX;
};
template <std::size_t N>
struct length_cap<AtMost<N>> {
  static constexpr std::size_t max = N;
};
template <class... Opts>
constexpr std::size_t max_length = std::min({SIZE_MAX, length_cap<Opts>::max...});

template <class T, class... Opts>
constexpr bool is_required = !is_optional<T>::value && !(std::is_same_v<Opts, Defaulted> || ...);

template <class T, class... Opts>
bool read_field(JsonDecoder& d, ValueRef v, T& member, Opts...) {
  if constexpr (max_length<Opts...> != SIZE_MAX) {
    if (v.is_array()) {
      if (const std::size_t n = v.size(); n > max_length<Opts...>) {
        return d.fail(v, fmt::format("invalid length {}, expected at most {} elements", n, max_length<Opts...>));
      }
    }
  }
  if constexpr (has_base64<Opts...>) {
    return read_base64(d, v, member);
  } else {
    return read_json(d, v, member);
  }
}

template <class T, class... Opts>
void write_field(JsonWriter& w, const T& member, Opts...) {
  if constexpr (has_base64<Opts...>) {
    w.base64(member);
  } else {
    write_json(w, member);
  }
}

template <class T>
std::size_t field_count() {
  std::size_t n = 0;
  T probe{};
  Describe<T>::fields(probe, [&](std::string_view, auto&, auto...) { ++n; });
  return n;
}

// "unknown variant `x`, expected one of `a`, `b`".
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);

}  // namespace record_detail

// Reads the members of the object `obj` into the fields of `out`; `shape` names
// the record in error texts ("struct DirEntry").
template <class T, class Shape>
bool read_fields(JsonDecoder& d, ValueRef obj, T& out, const Shape& shape) {
  std::uint64_t seen = 0;
  std::string scratch;  // a key with escapes, decoded only to be compared
  for (const ValueRef::Member m : obj.members()) {
    // Named copies: clang 14 cannot capture structured bindings in lambdas.
    const ValueRef key = m.key;
    const ValueRef value = m.value;
    const std::string_view k = key.str(scratch);
    bool ok = true;
    bool matched = false;
    std::size_t index = 0;
    Describe<T>::fields(out, [&](std::string_view name, auto& member, auto... opts) {
      const std::uint64_t bit = std::uint64_t{1} << index++;
      if (matched || k != name) return;
      matched = true;
      if (seen & bit) {
        ok = d.fail(key, fmt::format("duplicate field `{}`", name));
        d.place(fmt::format("in {}", shape()));
        return;
      }
      seen |= bit;
      if (!record_detail::read_field(d, value, member, opts...)) {
        ok = false;
        d.place(fmt::format("in field `{}` of {}", name, shape()));
      }
    });
    if (!ok) return false;
  }
  bool ok = true;
  std::size_t index = 0;
  Describe<T>::fields(out, [&](std::string_view name, auto& member, auto... opts) {
    const std::uint64_t bit = std::uint64_t{1} << index++;
    if (!ok || (seen & bit)) return;
    if constexpr (record_detail::is_required<std::remove_cvref_t<decltype(member)>, decltype(opts)...>) {
      ok = d.fail(obj, fmt::format("missing field `{}`", name));
      d.place(fmt::format("in {}", shape()));
    }
  });
  return ok;
}

template <class T>
void write_fields(JsonWriter& w, const T& v) {
  Describe<T>::fields(v, [&](std::string_view name, const auto& member, auto... opts) {
    w.key(name);
    record_detail::write_field(w, member, opts...);
  });
}

template <class T>
bool read_record(JsonDecoder& d, ValueRef v, T& out) {
  auto shape = [] { return fmt::format("struct {}", Describe<T>::name); };
  if (!v.is_object()) return fail_type(d, v, shape());
  return read_fields(d, v, out, shape);
}

template <class T>
void write_record(JsonWriter& w, const T& v) {
  w.begin_object();
  write_fields(w, v);
  w.end_object();
}

namespace record_detail {

// The case's name in the type, which differs from its wire name where the
// wire uses snake_case; error texts name the type.
template <class Case>
constexpr std::string_view case_type_name() {
  if constexpr (requires { Describe<Case>::type_name; }) {
    return Describe<Case>::type_name;
  } else {
    return Describe<Case>::name;
  }
}

template <class E, class Case>
bool read_case(JsonDecoder& d, ValueRef obj, Case& out) {
  auto shape = [] {
    const std::size_t n = field_count<Case>();
    return fmt::format("struct variant {}::{} with {} element{}", Describe<E>::name, case_type_name<Case>(), n,
                       n == 1 ? "" : "s");
  };
  return read_fields(d, obj, out, shape);
}

template <class E, std::size_t... I>
bool read_tagged_case(JsonDecoder& d, ValueRef obj, ValueRef tag, E& out, std::index_sequence<I...>) {
  using V = typename E::variant;
  const std::string_view name = tag.str();
  bool handled = false;
  bool ok = false;
  auto try_case = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    using Case = std::variant_alternative_t<J, V>;
    if (handled || name != Describe<Case>::name) return;
    handled = true;
    Case c{};
    ok = read_case<E>(d, obj, c);
    if (ok) out.template emplace<J>(std::move(c));
  };
  (try_case(std::integral_constant<std::size_t, I>{}), ...);
  if (handled) return ok;
  if constexpr (Describe<E>::catch_all) {
    // Matched by name only; whatever else the object holds is ignored.
    out.template emplace<sizeof...(I) - 1>();
    return true;
  } else {
    static constexpr std::string_view names[] = {Describe<std::variant_alternative_t<I, V>>::name...};
    d.fail(tag, unknown_variant(name, names, sizeof...(I)));
    d.place(fmt::format("in internally tagged enum {}", Describe<E>::name));
    return false;
  }
}

}  // namespace record_detail

template <class E>
bool read_tagged(JsonDecoder& d, ValueRef v, E& out) {
  using D = Describe<E>;
  auto shape = [] { return fmt::format("internally tagged enum {}", D::name); };
  if (!v.is_object()) return fail_type(d, v, shape());
  std::optional<ValueRef> tag;
  std::string scratch;
  for (auto [key, value] : v.members()) {
    if (key.str(scratch) != D::tag) continue;
    if (tag) {
      d.fail(key, fmt::format("duplicate field `{}`", D::tag));
      d.place(fmt::format("in {}", shape()));
      return false;
    }
    if (!value.is_string()) {
      fail_type(d, value, fmt::format("the tag `{}` as a string", D::tag));
      d.place(fmt::format("in {}", shape()));
      return false;
    }
    tag = value;
  }
  if (!tag) {
    d.fail(v, fmt::format("missing field `{}`", D::tag));
    d.place(fmt::format("in {}", shape()));
    return false;
  }
  return record_detail::read_tagged_case(d, v, *tag, out,
                                         std::make_index_sequence<std::variant_size_v<typename E::variant>>{});
}

template <class E>
void write_tagged(JsonWriter& w, const E& v) {
  std::visit(
      [&](const auto& c) {
        using Case = std::remove_cvref_t<decltype(c)>;
        w.begin_object();
        w.key(Describe<E>::tag);
        w.string(Describe<Case>::name);
        write_fields(w, c);
        w.end_object();
      },
      static_cast<const typename E::variant&>(v));
}

template <class E>
std::string_view plain_enum_name(E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < Describe<E>::names.size() ? Describe<E>::names[i] : std::string_view("?");
}

template <class E>
bool read_plain_enum(JsonDecoder& d, ValueRef v, E& out) {
  using D = Describe<E>;
  if (!v.is_string()) return fail_type(d, v, fmt::format("enum {}", D::name));
  const std::string_view s = v.str();
  for (std::size_t i = 0; i < D::names.size(); ++i) {
    if (D::names[i] == s) {
      out = static_cast<E>(i);
      return true;
    }
  }
  if constexpr (D::catch_all) {
    out = static_cast<E>(D::names.size() - 1);
    return true;
  } else {
    d.fail(v, record_detail::unknown_variant(s, D::names.data(), D::names.size()));
    d.place(fmt::format("in enum {}", D::name));
    return false;
  }
}

template <class E>
void write_plain_enum(JsonWriter& w, E e) {
  w.string(plain_enum_name(e));
}

}  // namespace kestrova::proto
