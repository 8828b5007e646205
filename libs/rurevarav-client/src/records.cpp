/*
 * Converts the client's records to and from JSON text. Each Describe specialization pairs JSON
 * keys with struct members, and the proto codec works from those lists. The read_record
 * specializations at the end all go through read_text, which turns a codec failure into a decode
 * error; the read_json and write_json overloads connect each record type to the codec. The
 * viewer-session answer takes a detour through a tagged variant.
 */
#include "kestrova/rurevarav/records.hpp"

#include "kestrova/proto/json.hpp"
#include "kestrova/proto/record_codec.hpp"

#include <variant>

namespace kestrova::rurevarav {
namespace {

// The answer to the viewer-session request is tagged by `status`; "ready" is its
// only case, so the case is read through a one-case variant and then unwrapped.
struct DeviceSessionAnswer : std::variant<DeviceSessionResp> {
  using variant::variant;
};

}  // namespace
}  // namespace kestrova::rurevarav

namespace kestrova::proto {

// Found by argument-dependent lookup from the field readers, which live here.
[[maybe_unused]] static bool read_json(JsonDecoder& d, ValueRef v, rurevarav::UtcTime& out) {
  // The type is checked first because v.str() needs a string. On either failure `out` is left
  // untouched.
  if (!v.is_string()) return fail_type(d, v, "an RFC 3339 date-time string");
  auto t = rurevarav::parse_rfc3339(v.str());
  if (!t) return d.fail(v, fmt::format("invalid value: {}, expected an RFC 3339 date-time", describe_value(v)));
  out = *t;
  return true;
}

// The quoted names are the keys on the wire, so renaming a member is free but changing a string
// changes the format. S is deduced, so one list serves a const record being written and a mutable
// one being read. JSON made from this record contains the password in plain text.
template <>
struct Describe<rurevarav::LoginReq> {
  static constexpr std::string_view name = "LoginReq";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("email", s.email);
    f("password", s.password);
  }
};

template <>
struct Describe<rurevarav::UserView> {
  static constexpr std::string_view name = "UserView";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("id", s.id);
    f("email", s.email);
    f("email_verified", s.email_verified);
    // is_admin is the only field here passed with `defaulted`, which sets it apart from its
    // neighbours in the codec.
    f("is_admin", s.is_admin, defaulted);
    f("default_org_id", s.default_org_id);
  }
};

template <>
struct Describe<rurevarav::LoginResp> {
  static constexpr std::string_view name = "LoginResp";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("token", s.token);
    f("user", s.user);
    f("expires_at", s.expires_at);
  }
};

template <>
struct Describe<rurevarav::ErrEnvelope> {
  static constexpr std::string_view name = "ErrEnvelope";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("error", s.error);
  }
};

template <>
struct Describe<rurevarav::RelayBriefInfo> {
  static constexpr std::string_view name = "RelayBriefInfo";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("display_name", s.display_name);
    f("region", s.region);
    f("tls_fingerprint", s.tls_fingerprint);
  }
};

template <>
struct Describe<rurevarav::ViewerPolicySnapshot> {
  static constexpr std::string_view name = "ViewerPolicySnapshot";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("remove_remote_wallpaper", s.remove_remote_wallpaper);
    f("show_remote_cursor", s.show_remote_cursor);
    f("allow_input_blocking", s.allow_input_blocking);
    f("allow_audio", s.allow_audio);
    f("allow_blackout", s.allow_blackout);
    f("allow_clipboard", s.allow_clipboard);
    f("allow_file_transfer", s.allow_file_transfer);
  }
};

// `name` is that of the wrapped record, not of this wrapper. The tag's accepted value comes from
// the Describe of the alternative below, giving an object such as {"status":"ready","ticket":...}.
template <>
struct Describe<rurevarav::DeviceSessionAnswer> {
  static constexpr std::string_view name = "DeviceSessionResp";
  static constexpr std::string_view tag = "status";
  static constexpr bool catch_all = false;
};

// Here `name` is the tag value to match, not the type's name, so changing it changes which answers
// are accepted.
template <>
struct Describe<rurevarav::DeviceSessionResp> {
  static constexpr std::string_view name = "ready";
  static constexpr std::string_view type_name = "Ready";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("relay_addr", s.relay_addr);
    f("ticket", s.ticket);
    f("session_id", s.session_id);
    f("expires_at", s.expires_at);
    f("relay", s.relay);
    f("effective_policy", s.effective_policy);
  }
};

}  // namespace kestrova::proto

namespace kestrova::rurevarav {

using proto::JsonDecoder;
using proto::JsonWriter;
using proto::ValueRef;

// These overloads sit in the records' own namespace, where argument-dependent lookup from the
// proto templates can find them.
bool read_json(JsonDecoder& d, ValueRef v, UserView& out) { return proto::read_record(d, v, out); }
bool read_json(JsonDecoder& d, ValueRef v, LoginResp& out) { return proto::read_record(d, v, out); }
bool read_json(JsonDecoder& d, ValueRef v, ErrEnvelope& out) { return proto::read_record(d, v, out); }
bool read_json(JsonDecoder& d, ValueRef v, RelayBriefInfo& out) { return proto::read_record(d, v, out); }
bool read_json(JsonDecoder& d, ValueRef v, ViewerPolicySnapshot& out) {
  return proto::read_record(d, v, out);
}
// Reads through the wrapper so that the `status` tag is checked as well as the fields. The variant
// has a single alternative, so std::get matches after a successful read, and `out` is assigned
// only then.
bool read_json(JsonDecoder& d, ValueRef v, DeviceSessionResp& out) {
  DeviceSessionAnswer answer;
  if (!proto::read_tagged(d, v, answer)) return false;
  out = std::get<DeviceSessionResp>(std::move(answer));
  return true;
}

// A writer is defined here just for the two records that to_json accepts below.
void write_json(JsonWriter& w, const LoginReq& v) { proto::write_record(w, v); }
void write_json(JsonWriter& w, const UserView& v) { proto::write_record(w, v); }

namespace {

// Keeps the codec's message but changes the error type, so callers handle bad JSON and failed
// transfers through the same ClientError.
template <class T>
ClientResult<T> read_text(std::string_view text) {
  auto r = proto::from_json<T>(text);
  if (!r) return ClientError::decode(r.error().message());
  return std::move(*r);
}

}  // namespace

// read_text is local to this file, so code elsewhere reaches it through these specializations. A
// further record needs its own Describe, read_json overload and specialization.
template <>
ClientResult<LoginResp> read_record<LoginResp>(std::string_view text) {
  return read_text<LoginResp>(text);
}
template <>
ClientResult<UserView> read_record<UserView>(std::string_view text) {
  return read_text<UserView>(text);
}
template <>
ClientResult<ErrEnvelope> read_record<ErrEnvelope>(std::string_view text) {
  return read_text<ErrEnvelope>(text);
}
// The read_json overload for this type expects the tagged form, so the text must carry `status`
// beside the record's fields.
template <>
ClientResult<DeviceSessionResp> read_record<DeviceSessionResp>(std::string_view text) {
  return read_text<DeviceSessionResp>(text);
}
template <>
ClientResult<RelayBriefInfo> read_record<RelayBriefInfo>(std::string_view text) {
  return read_text<RelayBriefInfo>(text);
}
template <>
ClientResult<ViewerPolicySnapshot> read_record<ViewerPolicySnapshot>(std::string_view text) {
  return read_text<ViewerPolicySnapshot>(text);
}

// The proto:: qualifier matters: an unqualified call would pick this same function and recurse
// without end.
std::string to_json(const LoginReq& req) { return proto::to_json(req); }
std::string to_json(const UserView& user) { return proto::to_json(user); }

}  // namespace kestrova::rurevarav
