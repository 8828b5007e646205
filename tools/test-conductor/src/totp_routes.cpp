// Turning the signed-in user's one-time codes on (a secret offered, then confirmed with a
// code from it) and off (with the password and a current code).

#include "conductor_state.hpp"
#include "kestrova/test_conductor/totp_code.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

namespace kestrova::test_conductor {

namespace {

// The double draws no QR code: a small grey-framed square stands in for it, and the secret
// is shown beside it for typing in.
constexpr std::string_view kQrStandInPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAAAAADhZOFXAAAAFElEQVR42mNYAAUMC/6DAakMKAAAgaE1XWKsOP0AAAAASUVORK5CYII=";

// Draws 32 characters of five bits each, 160 bits in all, which base32_decoded turns into a
// 20-byte key with nothing left over.
std::string new_base32_secret(ConductorState& s) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  for (int i = 0; i < 32; ++i) out += alphabet[s.random() % alphabet.size()];
  return out;
}

// A missing field and one that isn't a string both give no value, so callers answer either with
// the same 400. An empty string counts as present.
std::optional<std::string> text_field(const ojson& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

Answer enroll_init(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  User& user = *std::get<User*>(found);
  if (user.totp_secret) return error_answer(409, "two-factor authentication is already on");
  const auto secret = new_base32_secret(s);
  // Kept apart from user.totp_secret, so codes stay off until enroll_verify confirms them. Each
  // user has one offer at a time: a second call replaces the first secret, which can then no
  // longer be confirmed.
  s.totp_enrolments[user.id] = secret;
  return json_answer(200, ojson{{"secret_base32", secret}, {"qr_png_base64", kQrStandInPng}});
}

Answer enroll_verify(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"secret_base32", "code"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  const auto secret = text_field(body, "secret_base32");
  if (!secret) return error_answer(400, "invalid field secret_base32");
  const auto code = text_field(body, "code");
  if (!code) return error_answer(400, "invalid field code");
  User& user = *std::get<User*>(found);
  auto offered = s.totp_enrolments.find(user.id);
  // The secret sent must be the one last offered to this user. Without this comparison a client
  // could turn codes on with a secret of its own choosing, since the code check below uses the
  // secret from the body.
  if (offered == s.totp_enrolments.end() || offered->second != *secret) {
    return error_answer(400, "no enrolment under way for this secret");
  }
  // A wrong code leaves the offer in place, so the user can try again with the same secret.
  if (!totp_code_matches(*secret, *code, Clock::now())) return error_answer(400, "invalid code");
  user.totp_secret = *secret;
  // Uses up the offer: repeating the same request then finds no enrolment and gets 400. The secret
  // stored above is a copy from the body and doesn't depend on the erased entry.
  s.totp_enrolments.erase(offered);
  return json_answer(200, user_view(s, user));
}

Answer disable(ConductorState& s, const RouteContext& c) {
  auto found = bearer_user(s, c.request);
  if (auto* refused = std::get_if<Answer>(&found)) return *refused;
  auto parsed = object_body(c.request, {"current_password", "code"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  const auto password = text_field(body, "current_password");
  if (!password) return error_answer(400, "invalid field current_password");
  const auto code = text_field(body, "code");
  if (!code) return error_answer(400, "invalid field code");
  User& user = *std::get<User*>(found);
  // Must come before the code check, which dereferences totp_secret. The order also decides which
  // refusal is sent: with codes off it is 409 whatever the password, and with password and code
  // both wrong it is 403.
  if (!user.totp_secret) return error_answer(409, "two-factor authentication is off");
  if (*password != user.password) return error_answer(403, "current password is incorrect");
  if (!totp_code_matches(*user.totp_secret, *code, Clock::now())) return error_answer(400, "invalid code");
  // With the secret gone, enroll_init no longer answers 409, and turning codes on again starts
  // from a fresh secret.
  user.totp_secret.reset();
  return json_answer(200, user_view(s, user));
}

}  // namespace

void add_totp_routes(RouteTable& t) {
  t.push_back({"POST", "/api/v1/me/totp/enroll-init", enroll_init});
  t.push_back({"POST", "/api/v1/me/totp/enroll-verify", enroll_verify});
  t.push_back({"POST", "/api/v1/me/totp/disable", disable});
}

}  // namespace kestrova::test_conductor
