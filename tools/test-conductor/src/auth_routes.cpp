// Sign-in, sign-up, sign-out and the signed-in user's own record.

#include "conductor_state.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

ojson user_view(const User& u) {
  return ojson{{"id", u.id},
               {"email", u.email},
               {"display_name", nullptr},
               {"phone", nullptr},
               {"avatar_url", nullptr},
               {"email_verified", true},
               {"totp_enabled", false},
               {"can_create_org", false},
               {"is_admin", false},
               {"default_org_id", u.default_org_id.empty() ? ojson(nullptr) : ojson(u.default_org_id)}};
}

struct Credentials {
  std::string email;
  std::string password;
};

std::optional<Credentials> credentials(const RecordedRequest& req) {
  auto body = parse_json(req.body);
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    return std::nullopt;
  }
  return Credentials{body["email"].get<std::string>(), body["password"].get<std::string>()};
}

Answer login(ConductorState& s, const RouteContext& c) {
  auto cred = credentials(c.request);
  if (!cred) return error_answer(400, "invalid body");
  auto it = s.users.find(lower(cred->email));
  if (it == s.users.end() || it->second.password != cred->password) {
    s.record_auth(it == s.users.end() ? nullptr : &it->second, cred->email, "login_fail", false);
    return error_answer(401, "invalid credentials");
  }
  s.record_auth(&it->second, it->first, "login_ok", true);
  return json_answer(200, ojson{{"token", s.issue_token(it->first)},
                                {"user", user_view(it->second)},
                                {"expires_at", rfc3339_in(std::chrono::hours(24))}});
}

Answer signup(ConductorState& s, const RouteContext& c) {
  auto cred = credentials(c.request);
  if (!cred) return error_answer(400, "invalid body");
  if (s.users.contains(lower(cred->email))) return error_answer(409, "email already registered");
  const User& user = s.add_user(cred->email, cred->password);
  s.record_auth(&user, user.email, "signup", true);
  return json_answer(201, user_view(user));
}

Answer logout(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  s.tokens.erase(c.request.header("authorization")->substr(7));
  s.record_auth(&s.users.at(*email), *email, "logout", true);
  return {204, "", {}, ""};
}

Answer me(ConductorState& s, const RouteContext& c) {
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  return json_answer(200, user_view(s.users.at(*email)));
}

}  // namespace

void add_auth_routes(RouteTable& t) {
  t.push_back({"POST", "/auth/login", login, Route::Login});
  t.push_back({"POST", "/auth/signup", signup, Route::Signup});
  t.push_back({"POST", "/auth/logout", logout, Route::Logout});
  t.push_back({"GET", "/api/v1/me", me, Route::Me});
}

}  // namespace kestrova::test_conductor
