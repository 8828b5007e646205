// An organisation's members: the list, adding and creating accounts, removing a member or
// its whole account, and what a member holds (roles, effective permissions, sign-ins).

#include "conductor_state.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// Compared with the byte count of the password, so six two-byte letters count as 12 and pass. The
// error text in create_member repeats the number and has to change with it.
constexpr std::size_t kMinPasswordLength = 10;

Answer list_members(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  const Org& org = *std::get<Caller>(caller).org;
  ojson out = ojson::array();
  // The dereference relies on every member entry having an account, so an account must not go
  // while an organisation still lists it.
  for (const auto& m : org.members) out.push_back(member_view(s, *s.user_by_id(m.user_id)));
  return json_answer(200, out);
}

// An e-mail field: a text holding one "@" between other characters.
std::optional<std::string> email_field(const ojson& body) {
  // A missing and a malformed address both come back as nothing, so callers give one 400 for
  // either.
  if (!body.contains("email")) return std::nullopt;
  return email_address(body["email"]);
}

// Takes in an account that already exists, found by its e-mail; create_member is the route for a
// new one. The account's default organisation is left as it is.
Answer add_member(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "users.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto body = object_body(c.request, {"email"});
  if (auto* refused = std::get_if<Answer>(&body)) return *refused;
  auto email = email_field(std::get<ojson>(body));
  if (!email) return error_answer(400, "invalid field email");
  auto user = s.users.find(*email);
  if (user == s.users.end()) return error_answer(404, "no account with this email");
  Org& org = *std::get<Caller>(caller).org;
  if (org.member(user->second.id)) return error_answer(409, "already a member");
  // No role assignment is made here, so a new member starts without a role of their own.
  org.members.push_back({user->second.id, {}});
  return json_answer(201, member_view(s, user->second));
}

// Everything that can be refused is checked before add_user, so a failed call leaves no account
// behind.
Answer create_member(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "users.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"email", "display_name", "password"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  auto email = email_field(body);
  if (!email) return error_answer(400, "invalid field email");
  std::optional<std::string> display_name;
  // The display name is optional: missing, null and blank all leave it unset, while a number or
  // another type is refused.
  if (body.contains("display_name") && !body["display_name"].is_null()) {
    if (!body["display_name"].is_string()) return error_answer(400, "invalid field display_name");
    if (auto name = trim(body["display_name"].get<std::string>()); !name.empty()) display_name = name;
  }
  if (!body.contains("password") || !body["password"].is_string()) return error_answer(400, "invalid field password");
  // Taken exactly as sent, unlike the display name, so spaces at either end count towards the
  // length and are part of the password.
  const auto password = body["password"].get<std::string>();
  if (password.size() < kMinPasswordLength) return error_answer(400, "password must be at least 10 characters");
  // Accounts are shared by all organisations, so the address is refused even when its owner is not
  // a member of this one. Such a person is brought in through add_member.
  if (s.users.contains(*email)) return error_answer(409, "email already registered");
  User& user = s.add_user(*email, password);
  user.display_name = display_name;
  Org& org = *std::get<Caller>(caller).org;
  // A new account has no other organisation yet, so this one becomes its default.
  user.default_org_id = org.id;
  org.members.push_back({user.id, {}});
  return json_answer(201, member_view(s, user));
}

// The member the path names, or the answer refusing it.
std::variant<User*, Answer> named_member(ConductorState& s, Org& org, const std::string& user_id) {
  // An account that exists but is not a member here gets the same 404 as an unknown id. Handlers
  // that go on to read or change the user rely on this check to stay within the caller's
  // organisation.
  auto* user = s.user_by_id(user_id);
  if (!user || !org.member(user_id)) return error_answer(404, "member not found");
  return user;
}

Answer remove_member(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "users.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  auto user = named_member(s, org, c.param("user"));
  if (auto* refused = std::get_if<Answer>(&user)) return *refused;
  // Ends the membership only; the account remains and can be added again by e-mail.
  org.remove_member(c.param("user"));
  return no_content();
}

// Only an account that belongs to this organisation alone may be deleted from it.
Answer delete_account(ConductorState& s, const RouteContext& c) {
  // Asks for "org.manage", where the other changes to members ask for "users.manage".
  auto caller = org_caller(s, c.request, c.param("org"), "org.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  auto found = named_member(s, org, c.param("user"));
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  const User& user = *std::get<User*>(found);
  // named_member has shown that the user belongs here, so a count of 1 means this organisation
  // alone. With 2 the account is kept and the caller gets 409.
  if (org_count(s, user.id) > 1) return error_answer(409, "the account belongs to other organizations");
  // `user` refers to the stored account, so it must not be read after this call.
  s.delete_account(user);
  return no_content();
}

Answer user_role_assignments(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  const auto& user_id = c.param("user");
  auto found = named_member(s, org, user_id);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  ojson out = ojson::array();
  // One row per assignment, not per role: a role held directly and through two groups gives three
  // rows, which "via" and "via_group_name" tell apart.
  for (const auto& a : org.assignments) {
    const Role* role = org.role(a.role_id);
    // The role's id stands in for its name when the organisation has no such role. The row is
    // built for every assignment but only kept if one of the checks below matches.
    ojson row{{"assignment_id", a.id}, {"role_id", a.role_id}, {"role_name", role ? role->name : a.role_id}};
    if (a.subject == Subject{"user", user_id}) {
      row["via"] = "direct";
      row["via_group_name"] = nullptr;
      out.push_back(row);
      continue;
    }
    // Stays null for a subject of another type and for a group that is not found, and the
    // assignment is then skipped.
    const UserGroup* group = a.subject.type == "user_group" ? org.user_group(a.subject.id) : nullptr;
    if (group && std::find(group->member_ids.begin(), group->member_ids.end(), user_id) != group->member_ids.end()) {
      row["via"] = "group";
      row["via_group_name"] = group->name;
      out.push_back(row);
    }
  }
  return json_answer(200, out);
}

Answer user_permissions(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  auto found = named_member(s, org, c.param("user"));
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  // Sends the permissions as the whole body, whereas the caller's own permissions route wraps them
  // in an object under "permissions".
  return json_answer(200, org.effective_permissions(c.param("user")));
}

// The member's sign-in history, newest first.
Answer user_auth_audit(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "users.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  Org& org = *std::get<Caller>(caller).org;
  auto found = named_member(s, org, c.param("user"));
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto limit = limit_param(c.request.target, 50);
  if (!limit) return error_answer(400, "invalid limit");
  const User& user = *std::get<User*>(found);
  ojson out = ojson::array();
  // Entries are appended in time order, so walking backwards gives the newest first. The limit
  // counts rows kept, not entries read: with a limit of 2 and entries for ann, bob, ann, ann, the
  // answer holds the fourth and the third.
  for (auto it = s.audit.rbegin(); it != s.audit.rend() && out.size() < *limit; ++it) {
    // The kind is tested first because auth_event is dereferenced below and other kinds need not
    // have one. Entries are matched by the account's present e-mail, not by its id.
    if (it->kind != "auth" || it->user_email != user.email) continue;
    out.push_back(ojson{{"recorded_at", rfc3339(it->recorded_at)},
                        {"event", *it->auth_event},
                        {"ok", it->ok},
                        {"ip_addr", optional_text(it->ip_addr)},
                        {"email_normalised", optional_text(it->user_email)}});
  }
  return json_answer(200, out);
}

}  // namespace

void add_member_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/members", list_members});
  t.push_back({"POST", "/api/v1/orgs/{org}/members", add_member});
  // Creating has a path of its own because a plain POST to the members path adds an existing
  // account.
  t.push_back({"POST", "/api/v1/orgs/{org}/members/create", create_member});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/members/{user}", remove_member});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/members/{user}/account", delete_account});
  t.push_back({"GET", "/api/v1/orgs/{org}/users/{user}/role-assignments", user_role_assignments});
  t.push_back({"GET", "/api/v1/orgs/{org}/users/{user}/permissions", user_permissions});
  t.push_back({"GET", "/api/v1/orgs/{org}/users/{user}/auth-audit", user_auth_audit});
}

}  // namespace kestrova::test_conductor
