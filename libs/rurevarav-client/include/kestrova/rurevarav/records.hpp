#pragma once
// The bodies the conductor exchanges with the core. Reading is strict: a key twice,
// a missing required key, a value of the wrong JSON type, a bad date-time or UUID
// all fail; keys not listed are ignored; null stands for absent only where a field
// is optional.

#include "kestrova/rurevarav/client_error.hpp"
#include "kestrova/rurevarav/rfc3339.hpp"

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::proto {
class JsonDecoder;
class JsonWriter;
class ValueRef;
}  // namespace kestrova::proto

namespace kestrova::rurevarav {

// The body of sign-in and sign-up, as typed.
struct LoginReq {
  std::string email;
  std::string password;
};

struct UserView {
  boost::uuids::uuid id{};
  std::string email;
  bool email_verified = false;
  bool is_admin = false;  // absent reads as false
  std::optional<boost::uuids::uuid> default_org_id;
};

struct LoginResp {
  std::string token;
  UserView user;
  UtcTime expires_at{};  // read, not used
};

// The conductor's error body.
struct ErrEnvelope {
  std::string error;
};

struct RelayBriefInfo {
  std::string display_name;
  std::string region;
  std::optional<std::string> tls_fingerprint;  // hex text, kept unparsed
};

struct ViewerPolicySnapshot {
  std::optional<bool> remove_remote_wallpaper;
  std::optional<bool> show_remote_cursor;
  std::optional<bool> allow_input_blocking;
  std::optional<bool> allow_audio;
  std::optional<bool> allow_blackout;
  std::optional<bool> allow_clipboard;
  std::optional<bool> allow_file_transfer;
  bool operator==(const ViewerPolicySnapshot&) const = default;
};

// Tagged by `status`; "ready" is the only case, and its fields stand beside the tag.
struct DeviceSessionResp {
  std::string relay_addr;  // host:port
  std::string ticket;
  boost::uuids::uuid session_id{};
  UtcTime expires_at{};
  RelayBriefInfo relay;
  std::optional<ViewerPolicySnapshot> effective_policy;
};

// Readers and writers in the wire library's form, for composing larger documents.
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, UserView& out);
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, LoginResp& out);
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, ErrEnvelope& out);
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, RelayBriefInfo& out);
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, ViewerPolicySnapshot& out);
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, DeviceSessionResp& out);
void write_json(proto::JsonWriter& w, const LoginReq& v);
void write_json(proto::JsonWriter& w, const UserView& v);

// Compact JSON, keys in field order.
std::string to_json(const LoginReq& req);
// The command answer: compact, keys in field order, UUIDs lower-case, null for no
// default organisation.
std::string to_json(const UserView& user);

// Reads one record from a whole JSON document (exactly one value, white space around
// it allowed, at most 128 levels deep); a failure is Decode with the reader's
// description, which ends in " at line L column C". Defined for every record above
// except LoginReq.
template <class T>
ClientResult<T> read_record(std::string_view json_text);
template <> ClientResult<LoginResp> read_record<LoginResp>(std::string_view);
template <> ClientResult<UserView> read_record<UserView>(std::string_view);
template <> ClientResult<ErrEnvelope> read_record<ErrEnvelope>(std::string_view);
template <> ClientResult<DeviceSessionResp> read_record<DeviceSessionResp>(std::string_view);
template <> ClientResult<RelayBriefInfo> read_record<RelayBriefInfo>(std::string_view);
template <> ClientResult<ViewerPolicySnapshot> read_record<ViewerPolicySnapshot>(std::string_view);

}  // namespace kestrova::rurevarav
