/*
 * Reads connect arguments from JSON in two shapes: a tagged object, whose "mode" key picks the
 * case, or an array, whose first element is that tag. Objects go through the generic tagged reader
 * by way of a private variant and the descriptions below; arrays are walked by position here,
 * using the same descriptions for their fields. Both public entry points end in the same decoding
 * of JSON text.
 */
#include "kestrova/multi_session/connect_args_json.hpp"

#include "kestrova/proto/record_codec.hpp"

#include <fmt/format.h>

namespace kestrova::multi_session {
namespace {

// The two cases as the generic tagged reader wants them.
struct ConnectArgsCases : std::variant<ConnectArgs::Code, ConnectArgs::Ticket> {
  using variant::variant;
};

}  // namespace
}  // namespace kestrova::multi_session

namespace kestrova::proto {

template <>
struct Describe<multi_session::ConnectArgsCases> {
  static constexpr std::string_view name = "ConnectArgs";
  static constexpr std::string_view tag = "mode";
  static constexpr bool catch_all = false;
};

template <>
struct Describe<multi_session::ConnectArgs::Code> {
  static constexpr std::string_view name = "code";
  static constexpr std::string_view type_name = "Code";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // The order of these calls is also the order of the array form: relay_addr is element 1 and
    // relay_tls_fingerprint element 6, after the tag at 0. Moving a line changes what a positional
    // sender means.
    f("relay_addr", s.relay_addr);
    f("code", s.code);
    f("password", s.password);
    f("viewer_user_id", s.viewer_user_id);
    f("viewer_org_id", s.viewer_org_id);
    f("relay_tls_fingerprint", s.relay_tls_fingerprint);
  }
};

template <>
struct Describe<multi_session::ConnectArgs::Ticket> {
  static constexpr std::string_view name = "ticket";
  static constexpr std::string_view type_name = "Ticket";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("org_id", s.org_id);
    f("device_id", s.device_id);
  }
};

}  // namespace kestrova::proto

namespace kestrova::multi_session {
namespace {

// The array form: the case's fields by position after the tag, all of them present.
template <class Case>
bool read_case_elements(proto::JsonDecoder& d, proto::ValueRef array, Case& out) {
  const std::size_t fields = proto::record_detail::field_count<Case>();
  auto shape = [&] {
    return fmt::format("tuple variant ConnectArgs::{} with {} elements", proto::Describe<Case>::type_name, fields);
  };
  // The tag takes one place besides the fields, so a ticket with org_id and device_id needs 3
  // elements. Checking this first keeps the iterator below within the array.
  if (array.size() != fields + 1) {
    proto::fail_length(d, array, fields + 1, "elements");
    d.place(fmt::format("in {}", shape()));
    return false;
  }
  auto it = array.elements().begin();
  // Steps over the tag, which the caller has already read.
  ++it;
  bool ok = true;
  proto::Describe<Case>::fields(out, [&](std::string_view name, auto& member, auto... opts) {
    // The field walk cannot be stopped from inside, so after a failure the remaining calls do
    // nothing and the first error stands.
    if (!ok) return;
    ok = proto::record_detail::read_field(d, *it, member, opts...);
    if (!ok) d.place(fmt::format("in field `{}` of {}", name, shape()));
    ++it;
  });
  return ok;
}

bool read_array_form(proto::JsonDecoder& d, proto::ValueRef v, ConnectArgs& out) {
  // Must come before the tag is read, since an empty array has no first element.
  if (v.size() == 0) return d.fail(v, "invalid length 0, expected the tag `mode` first");
  const proto::ValueRef tag = *v.elements().begin();
  if (!tag.is_string()) {
    proto::fail_type(d, tag, "the tag `mode` as a string");
    d.place("in internally tagged enum ConnectArgs");
    return false;
  }
  if (tag.str() == "code") {
    // Read into a local first, so a failure halfway leaves the caller's value as it was.
    ConnectArgs::Code c;
    if (!read_case_elements(d, v, c)) return false;
    out.value = std::move(c);
    return true;
  }
  if (tag.str() == "ticket") {
    ConnectArgs::Ticket t;
    if (!read_case_elements(d, v, t)) return false;
    out.value = t;
    return true;
  }
  static constexpr std::string_view kModes[] = {"code", "ticket"};
  d.fail(tag, proto::record_detail::unknown_variant(tag.str(), kModes, 2));
  d.place("in internally tagged enum ConnectArgs");
  return false;
}

}  // namespace

bool read_json(proto::JsonDecoder& d, proto::ValueRef v, ConnectArgs& out) {
  if (v.is_array()) return read_array_form(d, v, out);
  ConnectArgsCases cases;
  if (!proto::read_tagged(d, v, cases)) return false;
  // Moves whichever case was read into the public value; the cast gives visit the plain variant
  // base.
  std::visit([&](auto& c) { out.value = std::move(c); }, static_cast<ConnectArgsCases::variant&>(cases));
  return true;
}

Result<ConnectArgs> read_connect_args(std::string_view json_text) {
  KR_TRY(auto doc, proto::JsonDocument::parse(json_text));
  return proto::decode_json<ConnectArgs>(doc.root());
}

Result<ConnectArgs> read_connect_args(const nlohmann::json& value) {
  // The dumped text is a temporary that lives until the end of this full expression, so the view
  // stays valid for the whole call.
  return read_connect_args(std::string_view(value.dump()));
}

}  // namespace kestrova::multi_session
