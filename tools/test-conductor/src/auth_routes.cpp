// Sign-in (with its one-time code when the account has them on), sign-up, sign-out and
// the signed-in user's own record.

#include "conductor_state.hpp"
#include "kestrova/test_conductor/totp_code.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

struct Credentials {
  std::string email;
  std::string password;
};

// Both fields must be present as strings, but empty ones pass and further fields are ignored,
// unlike in object_body. The object test comes first because it also catches text that did not
// parse.
std::optional<Credentials> credentials(const RecordedRequest& req) {
  auto body = parse_json(req.body);
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    return std::nullopt;
  }
  return Credentials{body["email"].get<std::string>(), body["password"].get<std::string>()};
}

constexpr auto kPartialSignInLife = std::chrono::minutes(5);

// The shared end of both sign-in paths, with and without a code, so "login_ok" is recorded once
// and only when a token is handed out.
Answer signed_in(ConductorState& s, const User& user) {
  s.record_auth(&user, user.email, "login_ok", true);
  return json_answer(200, ojson{{"token", s.issue_token(user.email)},
                                {"user", user_view(s, user)},
                                {"expires_at", rfc3339_in(std::chrono::hours(24))}});
}

Answer login(ConductorState& s, const RouteContext& c) {
  auto cred = credentials(c.request);
  if (!cred) return error_answer(400, "invalid body");
  auto it = s.users.find(lower(cred->email));
  if (it == s.users.end() || it->second.password != cred->password) {
    // The caller gets the same 401 for an unknown address and a wrong password; only the audit
    // entry tells them apart, since it carries a user id when the account exists.
    s.record_auth(it == s.users.end() ? nullptr : &it->second, cred->email, "login_fail", false);
    return error_answer(401, "invalid credentials");
  }
  // With one-time codes on, the password alone yields no bearer token and no "login_ok" entry. The
  // partial token lives in its own map, so bearer_email does not accept it.
  if (!it->second.totp_secret) return signed_in(s, it->second);
  const auto partial = s.new_secret("kr-partial-");
  const auto expires_at = Clock::now() + kPartialSignInLife;
  s.partial_sign_ins[partial] = {it->first, expires_at};
  return json_answer(200, ojson{{"needs_totp", true}, {"partial_token", partial}, {"expires_at", rfc3339(expires_at)}});
}

// The second step of a sign-in: a wrong code may be tried again until the partial token expires.
Answer totp_verify(ConductorState& s, const RouteContext& c) {
  auto parsed = object_body(c.request, {"partial_token", "code"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  if (!body.contains("partial_token") || !body["partial_token"].is_string()) {
    return error_answer(400, "invalid field partial_token");
  }
  if (!body.contains("code") || !body["code"].is_string()) return error_answer(400, "invalid field code");
  auto partial = s.partial_sign_ins.find(body["partial_token"].get<std::string>());
  // An unknown token and an expired one get the same answer. Expired entries are dropped when they
  // are presented, not by a timer.
  if (partial == s.partial_sign_ins.end() || partial->second.expires_at < Clock::now()) {
    if (partial != s.partial_sign_ins.end()) s.partial_sign_ins.erase(partial);
    return error_answer(401, "sign-in expired");
  }
  // The lookup finds its account because change_email rewrites the address in waiting sign-ins and
  // delete_account removes them.
  User& user = s.users.at(partial->second.email);
  if (!totp_code_matches(*user.totp_secret, body["code"].get<std::string>(), Clock::now())) {
    s.record_auth(&user, user.email, "login_fail", false);
    return error_answer(401, "invalid code");
  }
  // Spent before the real token is issued, so a partial token completes one sign-in at most. user
  // refers into s.users and is not touched by this erase.
  s.partial_sign_ins.erase(partial);
  return signed_in(s, user);
}

Answer signup(ConductorState& s, const RouteContext& c) {
  auto cred = credentials(c.request);
  if (!cred) return error_answer(400, "invalid body");
  // Checked under the lower-case key that add_user stores, since add_user would overwrite an
  // existing account. Signing up issues no token; the new user still has to log in.
  if (s.users.contains(lower(cred->email))) return error_answer(409, "email already registered");
  const User& user = s.add_user(cred->email, cred->password);
  s.record_auth(&user, user.email, "signup", true);
  return json_answer(201, user_view(s, user));
}

Answer logout(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  // bearer_email has already found the header and its "Bearer " prefix of 7 characters, so what
  // follows is the token. Only this one goes; the user's other sign-ins stay live. email is a copy
  // and outlives the erased entry.
  s.tokens.erase(c.request.header("authorization")->substr(7));
  s.record_auth(&s.users.at(*email), *email, "logout", true);
  return {204, "", {}, ""};
}

Answer me(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  return json_answer(200, user_view(s, s.users.at(*email)));
}

}  // namespace

void add_auth_routes(RouteTable& t) {
  t.push_back({"POST", "/auth/login", login, Route::Login});
  t.push_back({"POST", "/auth/totp/verify", totp_verify});
  t.push_back({"POST", "/auth/signup", signup, Route::Signup});
  t.push_back({"POST", "/auth/logout", logout, Route::Logout});
  t.push_back({"GET", "/api/v1/me", me, Route::Me});
}

}  // namespace kestrova::test_conductor
