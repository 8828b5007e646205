#include "kestrova/rurevarav/records.hpp"

#include "kestrova/rurevarav/uuid_text.hpp"
#include "record_fields.hpp"
#include "strict_json.hpp"

#include <fmt/format.h>

namespace kestrova::rurevarav {

using nlohmann::json;

namespace detail {

namespace {

std::string_view type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::binary: return "binary";
    case json::value_t::discarded: return "discarded";
    default: return "number";
  }
}

}  // namespace

RecordFields::RecordFields(const json& value, std::string path, std::string& error)
    : object_(&value), path_(std::move(path)), error_(error) {
  if (!value.is_object()) {
    fail(fmt::format("invalid type{}: {}, expected an object",
                     path_.empty() ? "" : fmt::format(" for `{}`", path_), type_name(value)));
  }
}

std::string RecordFields::path_of(std::string_view key) const {
  return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

void RecordFields::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
}

const json* RecordFields::member(std::string_view key, bool required) {
  if (!ok()) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end()) {
    if (required) fail(fmt::format("missing field `{}`", path_of(key)));
    return nullptr;
  }
  return &*it;
}

const json* RecordFields::typed(std::string_view key, json::value_t type,
                                std::string_view expected, bool required) {
  const json* v = member(key, required);
  if (!v) return nullptr;
  if (!required && v->is_null()) return nullptr;
  if (v->type() != type) {
    fail(fmt::format("invalid type for `{}`: {}, expected {}", path_of(key), type_name(*v),
                     expected));
    return nullptr;
  }
  return v;
}

std::string RecordFields::string(std::string_view key) {
  const json* v = typed(key, json::value_t::string, "a string", true);
  return v ? v->get<std::string>() : std::string();
}

std::optional<std::string> RecordFields::optional_string(std::string_view key) {
  const json* v = typed(key, json::value_t::string, "a string or null", false);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

bool RecordFields::boolean(std::string_view key) {
  const json* v = typed(key, json::value_t::boolean, "a boolean", true);
  return v ? v->get<bool>() : false;
}

std::optional<bool> RecordFields::optional_boolean(std::string_view key) {
  const json* v = typed(key, json::value_t::boolean, "a boolean or null", false);
  if (!v) return std::nullopt;
  return v->get<bool>();
}

boost::uuids::uuid RecordFields::uuid(std::string_view key) {
  auto text = string(key);
  if (!ok()) return {};
  auto id = parse_uuid(text);
  if (!id) fail(fmt::format("invalid value for `{}`: not a hyphenated UUID", path_of(key)));
  return id.value_or(boost::uuids::uuid{});
}

std::optional<boost::uuids::uuid> RecordFields::optional_uuid(std::string_view key) {
  auto text = optional_string(key);
  if (!text) return std::nullopt;
  auto id = parse_uuid(*text);
  if (!id) fail(fmt::format("invalid value for `{}`: not a hyphenated UUID", path_of(key)));
  return id;
}

UtcTime RecordFields::date_time(std::string_view key) {
  auto text = string(key);
  if (!ok()) return {};
  auto t = parse_rfc3339(text);
  if (!t) fail(fmt::format("invalid value for `{}`: not an RFC 3339 date-time", path_of(key)));
  return t.value_or(UtcTime{});
}

namespace {

UserView read_user(const json& v, std::string path, std::string& error) {
  RecordFields f(v, std::move(path), error);
  UserView out;
  out.id = f.uuid("id");
  out.email = f.string("email");
  out.email_verified = f.boolean("email_verified");
  out.is_admin = f.optional_boolean("is_admin").value_or(false);
  out.default_org_id = f.optional_uuid("default_org_id");
  return out;
}

RelayBriefInfo read_relay(const json& v, std::string path, std::string& error) {
  RecordFields f(v, std::move(path), error);
  RelayBriefInfo out;
  out.display_name = f.string("display_name");
  out.region = f.string("region");
  out.tls_fingerprint = f.optional_string("tls_fingerprint");
  return out;
}

ViewerPolicySnapshot read_policy(const json& v, std::string path, std::string& error) {
  RecordFields f(v, std::move(path), error);
  ViewerPolicySnapshot out;
  out.remove_remote_wallpaper = f.optional_boolean("remove_remote_wallpaper");
  out.show_remote_cursor = f.optional_boolean("show_remote_cursor");
  out.allow_input_blocking = f.optional_boolean("allow_input_blocking");
  out.allow_audio = f.optional_boolean("allow_audio");
  out.allow_blackout = f.optional_boolean("allow_blackout");
  out.allow_clipboard = f.optional_boolean("allow_clipboard");
  out.allow_file_transfer = f.optional_boolean("allow_file_transfer");
  return out;
}

LoginResp read_login(const json& v, std::string& error) {
  RecordFields f(v, "", error);
  LoginResp out;
  out.token = f.string("token");
  if (const json* user = f.member("user", true)) out.user = read_user(*user, "user", error);
  out.expires_at = f.date_time("expires_at");
  return out;
}

ErrEnvelope read_envelope(const json& v, std::string& error) {
  RecordFields f(v, "", error);
  return {f.string("error")};
}

DeviceSessionResp read_device_session(const json& v, std::string& error) {
  RecordFields f(v, "", error);
  auto status = f.string("status");
  if (f.ok() && status != "ready") {
    f.fail(fmt::format("unknown variant `{}` of `status`, expected `ready`", status));
  }
  DeviceSessionResp out;
  out.relay_addr = f.string("relay_addr");
  out.ticket = f.string("ticket");
  out.session_id = f.uuid("session_id");
  out.expires_at = f.date_time("expires_at");
  if (const json* relay = f.member("relay", true)) out.relay = read_relay(*relay, "relay", error);
  if (const json* policy = f.member("effective_policy", false); policy && !policy->is_null()) {
    out.effective_policy = read_policy(*policy, "effective_policy", error);
  }
  return out;
}

template <class T, class Reader>
ClientResult<T> read_with(std::string_view text, Reader reader) {
  auto doc = read_strict_json(text);
  if (!doc) return ClientError::decode(doc.error());
  std::string error;
  T out = reader(*doc, error);
  if (!error.empty()) return ClientError::decode(std::move(error));
  return out;
}

}  // namespace
}  // namespace detail

template <>
ClientResult<LoginResp> read_record<LoginResp>(std::string_view text) {
  return detail::read_with<LoginResp>(text, detail::read_login);
}

template <>
ClientResult<UserView> read_record<UserView>(std::string_view text) {
  return detail::read_with<UserView>(
      text, [](const json& v, std::string& e) { return detail::read_user(v, "", e); });
}

template <>
ClientResult<ErrEnvelope> read_record<ErrEnvelope>(std::string_view text) {
  return detail::read_with<ErrEnvelope>(text, detail::read_envelope);
}

template <>
ClientResult<DeviceSessionResp> read_record<DeviceSessionResp>(std::string_view text) {
  return detail::read_with<DeviceSessionResp>(text, detail::read_device_session);
}

template <>
ClientResult<RelayBriefInfo> read_record<RelayBriefInfo>(std::string_view text) {
  return detail::read_with<RelayBriefInfo>(
      text, [](const json& v, std::string& e) { return detail::read_relay(v, "", e); });
}

template <>
ClientResult<ViewerPolicySnapshot> read_record<ViewerPolicySnapshot>(std::string_view text) {
  return detail::read_with<ViewerPolicySnapshot>(
      text, [](const json& v, std::string& e) { return detail::read_policy(v, "", e); });
}

std::string to_json(const LoginReq& req) {
  nlohmann::ordered_json out;
  out["email"] = req.email;
  out["password"] = req.password;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_json(const UserView& user) {
  nlohmann::ordered_json out;
  out["id"] = format_uuid(user.id);
  out["email"] = user.email;
  out["email_verified"] = user.email_verified;
  out["is_admin"] = user.is_admin;
  out["default_org_id"] =
      user.default_org_id ? nlohmann::ordered_json(format_uuid(*user.default_org_id)) : nullptr;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kestrova::rurevarav
