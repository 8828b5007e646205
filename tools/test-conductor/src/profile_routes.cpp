// The signed-in user's own account: profile fields, password, e-mail address (changed in
// two steps: asked for with the password, then confirmed with the token the first step
// gave) and deleting the account.

#include "conductor_state.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

// Compared with the string's size, so it counts bytes rather than characters. The refusal in
// change_password spells the number out and has to change with it.
constexpr std::size_t kMinPasswordLength = 10;
// The profile page takes images of up to 256 KiB, as a base64 data URL.
constexpr std::size_t kMaxAvatarBase64 = (262144 + 2) / 3 * 4;

// An absent key and a value that is not a string both give nullopt. The text comes back untrimmed,
// so spaces in a password count. The contains test goes first because the const lookup may not be
// used on an absent key.
std::optional<std::string> text_field(const ojson& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

// Despite its name, comma is where ";base64," starts, and 8 is that marker's length, so the
// subtraction cannot go below zero. The limit works out as 262146 / 3 = 87382 groups of 4, or
// 349528 characters. For "data:image/png;base64," the marker starts at 14 and the size is 22,
// which leaves 0 characters of image.
bool image_data_url(std::string_view url) {
  const auto comma = url.find(";base64,");
  return url.starts_with("data:image/") && comma != std::string_view::npos &&
         url.size() - comma - 8 <= kMaxAvatarBase64;
}

// Null clears a field; a field left out stays as it is.
Answer update_profile(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"display_name", "phone", "avatar_url"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // The edits go to a copy, so a refusal part way leaves the account untouched: a good
  // display_name followed by a numeric phone changes neither.
  User edited = *std::get<User*>(found);
  for (auto [key, field] : {std::pair{"display_name", &edited.display_name}, std::pair{"phone", &edited.phone},
                            std::pair{"avatar_url", &edited.avatar_url}}) {
    // Needed because optional_text_field gives nullopt for an absent key as well as for null, and
    // that would clear a field the caller left out.
    if (!body.contains(key)) continue;
    auto value = optional_text_field(body, key);
    if (auto* refused = std::get_if<Answer>(&value)) return *refused;
    *field = std::get<std::optional<std::string>>(value);
  }
  // Looks at the resulting value, whether it was just sent or already stored; a cleared picture
  // skips the test.
  if (edited.avatar_url && !image_data_url(*edited.avatar_url)) return error_answer(400, "invalid field avatar_url");
  User& user = *std::get<User*>(found);
  // Assigns into the existing record, so its place in s.users stays. The address that keys the map
  // is not among the fields edited here.
  user = std::move(edited);
  return json_answer(200, user_view(s, user));
}

Answer change_password(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"current_password", "new_password"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  const auto current = text_field(body, "current_password");
  if (!current) return error_answer(400, "invalid field current_password");
  const auto next = text_field(body, "new_password");
  if (!next) return error_answer(400, "invalid field new_password");
  User& user = *std::get<User*>(found);
  // The order decides the answer: a wrong current password gives 403 even when the new one is also
  // too short.
  if (*current != user.password) return error_answer(403, "current password is incorrect");
  if (next->size() < kMinPasswordLength) return error_answer(400, "password must be at least 10 characters");
  user.password = *next;
  s.record_auth(&user, user.email, "password_change", true);
  return no_content();
}

// First step of two. The account keeps its address; the wish is only stored under a token for
// confirm_email_change to find.
Answer change_email(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"current_password", "new_email"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  const auto password = text_field(body, "current_password");
  if (!password) return error_answer(400, "invalid field current_password");
  // email_address trims and lowers the text, so the comparisons below and the stored wish all use
  // that form.
  const auto email = body.contains("new_email") ? email_address(body["new_email"]) : std::nullopt;
  if (!email) return error_answer(400, "invalid field new_email");
  User& user = *std::get<User*>(found);
  if (*password != user.password) return error_answer(403, "current password is incorrect");
  if (*email == user.email) return error_answer(400, "this is already the account's address");
  if (s.users.contains(*email)) return error_answer(409, "email already registered");
  const auto token = s.new_secret("kr-email-");
  // An account may have several wishes waiting, each under its own token; confirming one of them
  // drops the rest.
  s.email_changes[token] = {user.id, *email};
  s.record_auth(&user, user.email, "email_change_request", true);
  return json_answer(200, ojson{{"token", token}, {"new_email", *email}});
}

Answer confirm_email_change(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"token"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto token = text_field(std::get<ojson>(parsed), "token");
  if (!token) return error_answer(400, "invalid field token");
  User& user = *std::get<User*>(found);
  auto change = s.email_changes.find(*token);
  // A token that belongs to another account gets the same answer as one that does not exist.
  if (change == s.email_changes.end() || change->second.user_id != user.id) {
    return error_answer(400, "invalid or expired token");
  }
  // Copied because the erase below destroys the entry that change points to.
  const auto email = change->second.new_email;
  // Asked again, since another account may have taken the address after the first step. The
  // refusal leaves the waiting entry in place.
  if (s.users.contains(email)) return error_answer(409, "email already registered");
  std::erase_if(s.email_changes, [&](const auto& entry) { return entry.second.user_id == user.id; });
  s.change_email(user, email);
  // s.users is keyed by address, so the account is looked up again under the new one, and user is
  // not used after the change.
  User& moved = s.users.at(email);
  s.record_auth(&moved, email, "email_change_confirm", true);
  return json_answer(200, user_view(s, moved));
}

// A role is held directly or through a user group. If the role is assigned to group g and g lists
// the user, the inner search finds g by id and then the user among its members. An assignment
// whose group no longer exists counts for nobody.
bool holds_role(const Org& org, const std::string& user_id, const std::string& role_id) {
  return std::any_of(org.assignments.begin(), org.assignments.end(), [&](const Assignment& a) {
    if (a.role_id != role_id) return false;
    if (a.subject == Subject{"user", user_id}) return true;
    if (a.subject.type != "user_group") return false;
    return std::any_of(org.user_groups.begin(), org.user_groups.end(), [&](const UserGroup& g) {
      return g.id == a.subject.id && std::find(g.member_ids.begin(), g.member_ids.end(), user_id) != g.member_ids.end();
    });
  });
}

// The organisations whose only Owner the account is.
std::vector<std::string> sole_owner_of(const ConductorState& s, const User& user) {
  std::vector<std::string> names;
  for (const auto& entry : s.orgs) {
    const Org& org = entry.second;  // clang 14 cannot capture a structured binding
    // Both tests are needed: create_role lets an organisation make its own role called "Owner",
    // but with is_system false.
    auto owner = std::find_if(org.roles.begin(), org.roles.end(), [](const Role& r) { return r.is_system && r.name == "Owner"; });
    if (owner == org.roles.end() || !holds_role(org, user.id, owner->id)) continue;
    // Only members count as another Owner. If the account holds the role directly and a second
    // member holds it through a user group, the organisation is not listed.
    const bool another = std::any_of(org.members.begin(), org.members.end(), [&](const OrgMember& m) {
      return m.user_id != user.id && holds_role(org, m.user_id, owner->id);
    });
    if (!another) names.push_back(org.name);
  }
  return names;
}

// Refused while an organisation would be left without an Owner; the refusal lists them.
Answer delete_me(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"current_password"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto password = text_field(std::get<ojson>(parsed), "current_password");
  if (!password) return error_answer(400, "invalid field current_password");
  const User& user = *std::get<User*>(found);
  if (*password != user.password) return error_answer(403, "current password is incorrect");
  if (auto orgs = sole_owner_of(s, user); !orgs.empty()) {
    // The message is a fixed prefix followed by JSON text, for example
    // SOLE_OWNER:{"sole_owner_of":["Lab"]}, so a client can cut the prefix and parse the rest.
    return error_answer(409, "SOLE_OWNER:" + ojson{{"sole_owner_of", orgs}}.dump());
  }
  // The last use of user, because the record it refers to goes with the account.
  s.delete_account(user);
  return no_content();
}

}  // namespace

void add_profile_routes(RouteTable& t) {
  t.push_back({"PATCH", "/api/v1/me", update_profile});
  t.push_back({"DELETE", "/api/v1/me", delete_me});
  t.push_back({"POST", "/api/v1/me/change-password", change_password});
  t.push_back({"POST", "/api/v1/me/change-email", change_email});
  t.push_back({"POST", "/api/v1/me/confirm-email-change", confirm_email_change});
}

}  // namespace kestrova::test_conductor
