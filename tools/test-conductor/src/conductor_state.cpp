/*
 * Holds the conductor double's data and the request helpers its routes share. A request usually
 * passes from its bearer token to an e-mail, from there to the account, and then to an
 * organisation and the permissions held in it; each step that fails yields a ready Answer instead
 * of a value. Accounts are keyed by lower-case e-mail while organisations refer to them by user
 * id, so changing or deleting an account has to update several maps together. Lookups hand out
 * pointers into the stored containers, which callers may keep only while those containers are not
 * reshaped. Nothing here locks, so the caller must already hold the mutex that guards the state.
 */
#include "conductor_state.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kestrova::test_conductor {

namespace {

// Carries no id, because add_org mints fresh ones for each organisation.
struct CatalogueEntry {
  const char* name;
  const char* category;
  const char* description;
};

// Every organisation starts with this catalogue.
constexpr CatalogueEntry kCatalogue[] = {
    {"org.manage", "admin", "Edit organization settings"},
    {"org.delete", "admin", "Delete the organization"},
    {"org.create", "admin", "Create new organizations"},
    {"users.manage", "admin", "Invite, suspend, and remove users"},
    {"groups.manage", "admin", "Create and edit user / device groups"},
    {"roles.manage", "admin", "Create roles and assign permissions"},
    {"permissions.manage", "admin", "Edit the permission catalog"},
    {"policies.manage", "admin", "Create and edit device policies"},
    {"deployments.manage", "admin", "Create deployment configs and installers"},
    {"audit.view", "admin", "View audit logs"},
    {"sessions.connect", "session", "Connect to devices using saved access"},
    {"sessions.connect_ad_hoc", "session", "Connect using device ID + ad-hoc password"},
    {"sessions.host_control", "session", "Send privileged commands during a session"},
    {"devices.register", "device", "Register new devices in the organization"},
    {"devices.delete", "device", "Remove devices"},
    {"devices.rename", "device", "Rename devices"},
    {"devices.manage", "device", "Manage device access grants"},
};

// Gives nullptr when nothing matches. The pointer leads into the vector, so adding or erasing
// items there can invalidate it.
template <class T>
T* find_by_id(std::vector<T>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& x) { return x.id == id; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  // Goes through unsigned char because tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Answer json_answer(unsigned status, const ojson& body) { return {status, body.dump()}; }

Answer error_answer(unsigned status, std::string_view text) { return {status, ojson{{"error", text}}.dump()}; }

Answer no_content() { return {204, "", {}, ""}; }

// The false turns exceptions off: bad text gives a discarded value, for which is_object() is
// false, so callers cover bad syntax and a wrong type with one test.
ojson parse_json(std::string_view text) { return ojson::parse(text, nullptr, false); }

// Checks the content type before the body, so a wrong type gives 415 even when the JSON is broken
// too. It does not require the allowed fields to be present or of the right type; that is left to
// the caller, as totp_verify does.
std::variant<ojson, Answer> object_body(const RecordedRequest& req, std::span<const std::string_view> allowed) {
  const auto type = req.header("content-type");
  // A prefix test, so parameters such as "; charset=utf-8" may follow.
  if (!type || !lower(*type).starts_with("application/json")) {
    return error_answer(415, "content type must be application/json");
  }
  auto body = parse_json(req.body);
  if (!body.is_object()) return error_answer(400, "invalid body");
  for (const auto& [key, value] : body.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return error_answer(400, "invalid field " + key);
    }
  }
  return body;
}

std::string rfc3339(Clock::time_point t) {
  // to_time_t carries whole seconds only, so the milliseconds are taken separately and padded to
  // three digits: 7 ms prints as ".007".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(Clock::to_time_t(t)), ms);
}

std::string rfc3339_in(std::chrono::seconds from_now) {
  auto t = Clock::to_time_t(Clock::now() + from_now);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

std::optional<Millis> parse_rfc3339(std::string_view text) {
  // Fixed layout: date, "T", time, optional ".mmm", "Z".
  const std::string t(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  // %n stores how many characters were read and is not counted among the 6 results. Demanding 19
  // refuses short forms such as "2026-1-2T3:4:5", which would otherwise scan, and guarantees that
  // substr(19) below is in range.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || n != 19) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(t).substr(19);
  int millis = 0;
  if (rest.starts_with('.')) {
    // Five characters are the dot, three digits and "Z", so ".250Z" passes and ".25Z" does not.
    // Dropping four then leaves the "Z" that the shared test below expects.
    if (rest.size() != 5 || !std::all_of(rest.begin() + 1, rest.begin() + 4, ::isdigit)) return std::nullopt;
    millis = std::stoi(std::string(rest.substr(1, 3)));
    rest.remove_prefix(4);
  }
  if (rest != "Z") return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 30 February is refused here. A leap second written
  // as 60 is refused too.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return Millis{sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{millis}};
}

namespace {

// A query component as a form sends it: "+" is a space and "%XX" a byte. A broken escape is
// kept as it came, so the value's own check refuses it.
std::string form_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Together with the loop's own step this passes the whole escape, so a decoded byte is not
      // read again: "a%2Bb+c" becomes "a+b c".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The first parameter of that name wins. nullopt means it is absent; a name without "=" or with
// nothing after it gives an empty text, which lets callers refuse it.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // Splitting at "&" and "=" comes before decoding, so escaped separators stay within a value:
    // in "?a=1%262&b", a is "1&2" and b is empty.
    if (form_decoded(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string{} : form_decoded(pair.substr(eq + 1));
    }
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
  }
  return std::nullopt;
}

ojson optional_text(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(nullptr); }

// Names compare without regard to case, and the first of several equal headers is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

OrgMember* Org::member(std::string_view user_id) {
  auto it = std::find_if(members.begin(), members.end(), [&](const OrgMember& m) { return m.user_id == user_id; });
  return it == members.end() ? nullptr : &*it;
}

Role* Org::role(std::string_view id) { return find_by_id(roles, id); }
UserGroup* Org::user_group(std::string_view id) { return find_by_id(user_groups, id); }
Device* Org::device(std::string_view id) { return find_by_id(devices, id); }
Policy* Org::policy(std::string_view id) { return find_by_id(policies, id); }
Deployment* Org::deployment(std::string_view id) { return find_by_id(deployments, id); }
DeviceGroup* Org::device_group(std::string_view id) { return find_by_id(device_groups, id); }
SupportRequest* Org::support_request(std::string_view id) { return find_by_id(support_requests, id); }

// Roles list permission ids while callers want names, so ids are gathered first and then
// translated through the catalogue. Someone who is not a member holds nothing, even if an
// assignment still names them.
std::vector<std::string> Org::effective_permissions(std::string_view user_id) const {
  auto m = std::find_if(members.begin(), members.end(), [&](const OrgMember& x) { return x.user_id == user_id; });
  if (m == members.end()) return {};
  std::vector<std::string> held_ids;
  for (const auto& a : assignments) {
    const bool to_user = a.subject == Subject{"user", std::string(user_id)};
    const bool to_group =
        a.subject.type == "user_group" && std::any_of(user_groups.begin(), user_groups.end(), [&](const UserGroup& g) {
          return g.id == a.subject.id &&
                 std::find(g.member_ids.begin(), g.member_ids.end(), user_id) != g.member_ids.end();
        });
    if (!to_user && !to_group) continue;
    for (const auto& r : roles) {
      if (r.id == a.role_id) held_ids.insert(held_ids.end(), r.permission_ids.begin(), r.permission_ids.end());
    }
  }
  const auto has = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  std::vector<std::string> names;
  // Walking the catalogue sets the order and lists a permission once, however many roles, groups
  // or direct keys grant it. A role's id with no catalogue entry drops out here.
  for (const auto& p : catalogue) {
    if (has(held_ids, p.id) || has(m->direct_keys, p.name)) names.push_back(p.name);
  }
  // Direct keys need not be in the catalogue; those not listed yet follow at the end, without
  // repeats.
  for (const auto& key : m->direct_keys) {
    if (!has(names, key)) names.push_back(key);
  }
  return names;
}

// Touches this organisation only; the account stays. Assignments and grants of a group are kept,
// since the user loses them by leaving the group. user_id is still read after members has changed,
// so it must not be a view of a string held in that list.
void Org::remove_member(std::string_view user_id) {
  std::erase_if(members, [&](const OrgMember& m) { return m.user_id == user_id; });
  for (auto& g : user_groups) std::erase(g.member_ids, std::string(user_id));
  const Subject as_user{"user", std::string(user_id)};
  std::erase_if(assignments, [&](const Assignment& a) { return a.subject == as_user; });
  std::erase_if(grants, [&](const Grant& g) { return g.subject == as_user; });
  for (auto& d : deployments) {
    if (d.default_assignee_user_id == user_id) d.default_assignee_user_id.reset();
  }
}

std::string ConductorState::new_uuid() {
  const auto hi = random(), lo = random();
  // Version 4, variant 1.
  const auto a = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  const auto b = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff, b >> 48,
                     b & 0xffffffffffffULL);
}

std::string ConductorState::new_secret(std::string_view prefix) {
  return fmt::format("{}{:016x}{:016x}", prefix, random(), random());
}

// Replaces any account already under this address, so callers that must not do so check first, as
// signup does. default_org_id gets a fresh id, but no organisation is created here. The reference
// stays valid while other accounts come and go.
User& ConductorState::add_user(std::string_view email, std::string_view password) {
  auto key = lower(email);
  User& u = users[key];
  u = User{new_uuid(), key, std::string(password), new_uuid()};
  return u;
}

User* ConductorState::user_by_id(std::string_view id) {
  for (auto& [email, u] : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

// new_email must be lower case and not yet taken: insert does not overwrite, and an account
// refused there would be lost with its node.
void ConductorState::change_email(User& user, const std::string& new_email) {
  const auto old_email = user.email;
  // Moving the map node changes the key without copying the account, so references to the User,
  // including the caller's, stay valid.
  auto node = users.extract(old_email);
  node.key() = new_email;
  node.mapped().email = new_email;
  users.insert(std::move(node));
  // Sessions and waiting sign-ins find their account by address, so both maps follow the change;
  // otherwise later lookups with users.at would throw.
  for (auto& [token, email] : tokens) {
    if (email == old_email) email = new_email;
  }
  for (auto& [token, partial] : partial_sign_ins) {
    if (partial.email == old_email) partial.email = new_email;
  }
}

void ConductorState::delete_account(const User& user) {
  // Copied because user may be the very entry erased at the end, while the id and address are
  // needed until then.
  const auto id = user.id;
  const auto email = user.email;
  for (auto& [org_id, org] : orgs) org.remove_member(id);
  std::erase_if(tokens, [&](const auto& t) { return t.second == email; });
  std::erase_if(partial_sign_ins, [&](const auto& p) { return p.second.email == email; });
  std::erase_if(email_changes, [&](const auto& c) { return c.second.user_id == id; });
  totp_enrolments.erase(id);
  // Recorded without a user, so the entry keeps the address but no id of an account that is about
  // to vanish.
  record_auth(nullptr, email, "account_delete", true);
  users.erase(email);
}

// The counter keeps tokens distinct and predictable. Earlier tokens of the same user stay in the
// map, so several sign-ins can be live at once.
std::string ConductorState::issue_token(const std::string& email_key) {
  auto token = fmt::format("kr-test-token-{}", ++counter);
  tokens[token] = email_key;
  return token;
}

// A token is live for as long as it is in tokens; logout and delete_account take it out. The
// scheme must read exactly "Bearer ", including its capital.
std::optional<std::string> ConductorState::bearer_email(const RecordedRequest& req) const {
  auto auth = req.header("authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  auto it = tokens.find(auth->substr(7));
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

std::variant<Org*, Answer> ConductorState::member_org(const std::string& org_id, const std::string& email) {
  auto it = orgs.find(org_id);
  if (it == orgs.end()) return error_answer(404, "organization not found");
  auto u = users.find(email);
  if (u == users.end() || !it->second.member(u->second.id)) return error_answer(403, "forbidden");
  return &it->second;
}

// Builds the catalogue before the roles, because roles refer to permissions by the ids minted
// here. The organisation starts without members, so nobody can act in it until one is added.
Org& ConductorState::add_org(std::string_view name) {
  Org org{new_uuid(), std::string(name)};
  for (const auto& e : kCatalogue) org.catalogue.push_back({new_uuid(), e.name, e.category, e.description});
  // The owner role gets a copy of the ids present now; a permission added to the catalogue later
  // has to be added to the role as well.
  Role owner{new_uuid(), "Owner", "Every permission of the organization", true, {}};
  for (const auto& p : org.catalogue) owner.permission_ids.push_back(p.id);
  Role member{new_uuid(), "Member", "Connect to the devices one has access to", true, {}};
  for (const auto& p : org.catalogue) {
    if (p.name == "sessions.connect") member.permission_ids.push_back(p.id);
  }
  org.roles = {std::move(owner), std::move(member)};
  // Copied first so that the key does not depend on an object being moved from.
  auto id = org.id;
  return orgs.emplace(id, std::move(org)).first->second;
}

// Appending keeps the trail oldest first, as the audit routes expect. org_id stays unset, which
// makes them tie the entry to organisations through membership. A null user leaves just the
// address, lower-cased to match the stored accounts.
void ConductorState::record_auth(const User* user, std::string_view email, std::string_view event, bool ok) {
  AuditEntry e{Clock::now(), "auth", std::string(event), ok};
  if (user) e.user_id = user->id;
  e.user_email = lower(email);
  e.ip_addr = "127.0.0.1";
  audit.push_back(std::move(e));
}

std::variant<User*, Answer> bearer_user(ConductorState& state, const RecordedRequest& req) {
  auto email = state.bearer_email(req);
  if (!email) return error_answer(401, "unauthorized");
  return &state.users.at(*email);
}

// The pointers in the result lead into the state's maps and hold while that account and
// organisation exist. An empty permission asks for membership alone.
std::variant<Caller, Answer> org_caller(ConductorState& state, const RecordedRequest& req, const std::string& org_id,
                                        std::string_view permission) {
  auto email = state.bearer_email(req);
  if (!email) return error_answer(401, "unauthorized");
  auto org = state.member_org(org_id, *email);
  if (auto* refused = std::get_if<Answer>(&org)) return *refused;
  Caller caller{&state.users.at(*email), std::get<Org*>(org)};
  if (!permission.empty()) {
    const auto held = caller.org->effective_permissions(caller.user->id);
    if (std::find(held.begin(), held.end(), permission) == held.end()) {
      return error_answer(403, fmt::format("missing permission {}", permission));
    }
  }
  return caller;
}

}  // namespace kestrova::test_conductor
