#pragma once
// What the conductor double keeps between requests: accounts, tokens, organisations with
// their members, roles, groups, grants, policies, deployments and devices, the audit
// trail, the scripted answers and every request that came. Guarded by the owner's
// mutex; the routes run with it held.

#include "kestrova/test_conductor/test_conductor.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::test_conductor {

using ojson = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

struct User {
  std::string id;
  std::string email;  // lower case
  std::string password;
  std::string default_org_id;
  std::optional<std::string> display_name{};
  std::optional<std::string> phone{};
  std::optional<std::string> avatar_url{};
  // Base32; set while one-time codes are on.
  std::optional<std::string> totp_secret{};
  Clock::time_point created_at = Clock::now();
};

struct Device {
  std::string id;
  DeviceSeed seed;
  std::optional<std::string> policy_id{};
  std::optional<std::string> update_mode_override{};
  Clock::time_point created_at = Clock::now();
};

// A member and the keys a test gave it outright, beside those of its roles.
struct OrgMember {
  std::string user_id;
  std::vector<std::string> direct_keys;
};

struct Permission {
  std::string id;
  std::string name;
  std::string category;
  std::string description;
};

struct Role {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool is_system = false;
  std::vector<std::string> permission_ids;  // in the order they were set
};

// A role held by a user or by a user group, or a device opened to one.
struct Subject {
  std::string type;  // "user" or "user_group"
  std::string id;
  bool operator==(const Subject&) const = default;
};

struct Assignment {
  std::string id;
  std::string role_id;
  Subject subject;
};

struct UserGroup {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> member_ids;  // in the order they joined
};

struct Grant {
  std::string id;
  std::string device_id;
  Subject subject;
};

struct Policy {
  std::string id;
  Clock::time_point updated_at;
  ojson fields;  // the editable fields, always all of them
};

struct Deployment {
  std::string id;
  std::string name;
  std::optional<std::string> logo_url{};
  std::optional<std::string> default_device_group_id{};
  std::optional<std::string> default_assignee_user_id{};
  std::optional<std::string> policy_id{};
  std::string update_mode = "auto";
  Clock::time_point updated_at = Clock::now();
  std::optional<std::string> install_token{};
  std::optional<std::string> bundle_share_slug{};
};

// Devices in the order the group shows them; a device may be in several groups.
struct DeviceGroup {
  std::string id;
  std::string name;
  std::vector<std::string> device_ids;
};

// A call for help from the person at one of the organisation's hosts.
struct SupportRequest {
  std::string id;
  std::string device_id;
  std::optional<std::string> message;
  std::string status = "pending";  // then "acknowledged", "resolved"
  Clock::time_point created_at = Clock::now();
  Clock::time_point updated_at = created_at;
};

struct Org {
  std::string id;
  std::string name;
  Clock::time_point created_at = Clock::now();
  std::vector<OrgMember> members{};  // in the order they joined
  std::vector<Permission> catalogue{};
  std::vector<Role> roles{};
  std::vector<Assignment> assignments{};
  std::vector<UserGroup> user_groups{};
  std::vector<Grant> grants{};
  std::vector<Policy> policies{};
  std::vector<Deployment> deployments{};
  std::vector<Device> devices{};
  std::vector<DeviceGroup> device_groups{};       // in the order they are shown
  std::vector<SupportRequest> support_requests{};  // oldest first

  OrgMember* member(std::string_view user_id);
  Role* role(std::string_view id);
  UserGroup* user_group(std::string_view id);
  Device* device(std::string_view id);
  Policy* policy(std::string_view id);
  Deployment* deployment(std::string_view id);
  DeviceGroup* device_group(std::string_view id);
  SupportRequest* support_request(std::string_view id);
  // The permission names the user holds: its own keys and those of every role assigned
  // to it or to one of its groups, catalogue order first.
  std::vector<std::string> effective_permissions(std::string_view user_id) const;
  // Drops the member and everything that named it here: group places, roles, grants.
  void remove_member(std::string_view user_id);
};

// One line of the audit trail.
struct AuditEntry {
  Clock::time_point recorded_at;
  std::string kind;  // "session_started", "session_ended" or "auth"
  std::optional<std::string> auth_event{};
  bool ok = true;
  std::optional<std::string> user_id{};
  std::optional<std::string> user_email{};
  std::optional<std::string> org_id{};
  std::optional<std::string> organization_name{};
  std::optional<std::string> device_display_name{};
  std::optional<std::string> device_public_id{};
  std::optional<std::string> ip_addr{};
  std::optional<std::int64_t> duration_ms{};
  std::optional<std::int64_t> bytes_forwarded{};
};

struct Scripts {
  std::deque<Answer> once;
  std::optional<Answer> standing;
};

constexpr std::size_t kRouteCount = static_cast<std::size_t>(Route::CodesExist) + 1;

// A sign-in that waits for its one-time code.
struct PartialSignIn {
  std::string email;  // lower case
  Clock::time_point expires_at;
};

// A new address waiting for its confirmation token.
struct EmailChange {
  std::string user_id;
  std::string new_email;  // lower case
};

struct ConductorState {
  std::array<Scripts, kRouteCount> scripts;
  std::map<std::string, Org> orgs;             // by id
  std::vector<ojson> recent_sessions;          // newest last
  std::map<std::string, User> users;           // by lower-case e-mail
  std::map<std::string, std::string> tokens;   // token -> lower-case e-mail
  std::map<std::string, PartialSignIn> partial_sign_ins;  // by partial token
  std::map<std::string, std::string> totp_enrolments;    // user id -> secret offered
  std::map<std::string, EmailChange> email_changes;      // by confirmation token
  std::vector<AuditEntry> audit;               // oldest first
  std::vector<RecordedRequest> recorded;
  SessionOffer offer;
  std::string base_url;  // as the outside reaches this conductor
  std::uint64_t counter = 0;
  std::mt19937_64 random{std::random_device{}()};

  std::string new_uuid();
  std::string new_secret(std::string_view prefix);
  User& add_user(std::string_view email, std::string_view password);
  User* user_by_id(std::string_view id);
  // Moves the account (and everything keyed by its address) to a new lower-case address.
  void change_email(User& user, const std::string& new_email);
  // Drops the account from every organisation and forgets it.
  void delete_account(const User& user);
  std::string issue_token(const std::string& email_key);
  // The signed-in user's lower-case e-mail, from the bearer token.
  std::optional<std::string> bearer_email(const RecordedRequest& req) const;
  // The organisation the path names for a signed-in user, or the answer refusing it.
  std::variant<Org*, Answer> member_org(const std::string& org_id, const std::string& email);
  // A new organisation with its permission catalogue and built-in roles.
  Org& add_org(std::string_view name);
  void record_auth(const User* user, std::string_view email, std::string_view event, bool ok);
};

// The signed-in caller of an organisation route, once it may go on.
struct Caller {
  User* user;
  Org* org;
};

// The signed-in user, or 401 without a live token.
std::variant<User*, Answer> bearer_user(ConductorState& state, const RecordedRequest& req);

// 401 without a live token, 404 for an unknown organisation, 403 for one the caller is
// no member of or, with `permission`, for a member without that key.
std::variant<Caller, Answer> org_caller(ConductorState& state, const RecordedRequest& req, const std::string& org_id,
                                        std::string_view permission = {});

std::string lower(std::string_view s);
std::string trim(std::string_view s);
Answer json_answer(unsigned status, const ojson& body);
Answer error_answer(unsigned status, std::string_view text);
Answer no_content();
// The JSON of a request body; a discarded value when it does not parse. Parsing (like
// dumping, in json_answer) lives in one unit: its templates are the costly part to compile.
ojson parse_json(std::string_view text);
// A JSON object body whose fields are all among `allowed`, or the answer refusing it
// (415 without a JSON content type, 400 naming the first field that does not belong).
std::variant<ojson, Answer> object_body(const RecordedRequest& req, std::span<const std::string_view> allowed);
inline std::variant<ojson, Answer> object_body(const RecordedRequest& req,
                                              std::initializer_list<std::string_view> allowed) {
  return object_body(req, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}
std::string rfc3339(Clock::time_point t);
std::string rfc3339_in(std::chrono::seconds from_now);
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;
// "2026-12-17T13:05:00Z" or with milliseconds ("…:00.250Z"); nullopt otherwise. In
// milliseconds, which reach far beyond the clock's own nanoseconds (year 2262).
std::optional<Millis> parse_rfc3339(std::string_view text);
// A query parameter of the target as it stands (not percent-decoded).
std::optional<std::string> query_param(std::string_view target, std::string_view name);
ojson optional_text(const std::optional<std::string>& text);

}  // namespace kestrova::test_conductor
