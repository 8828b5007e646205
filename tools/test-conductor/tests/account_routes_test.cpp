// The signed-in user's own account through the double: profile fields, password, e-mail
// address in two steps, one-time codes and the sign-in they add, deleting the account and
// creating an organisation, each kept and refused as the conductor would.

#include "http_call.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"
#include "kestrova/test_conductor/totp_code.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace kestrova::test_conductor {
namespace {

using nlohmann::json;

// Signs two users in to a conductor double and drives their own account over HTTP, checking each
// change by reading it back through other routes. SetUp seeds Ann and Bob in one organisation and
// keeps a token for each; every test gets a fresh fixture, so nothing carries over between tests.
// Requests go through call, which me and login build on. Inside a test the order counts: an
// earlier step may spend a token, change a password or switch codes on, and later steps rely on
// it.
class AccountRoutes : public ::testing::Test {
 protected:
  // Organisation, membership and tokens name accounts by e-mail, so both accounts are added first.
  // Ann gets the org.create key and Bob none, which the organisation tests use to tell them apart.
  void SetUp() override {
    conductor.add_user("ann@example.com", "ann-password", "Ann");
    conductor.add_user("bob@example.com", "bob-password");
    org = conductor.add_org("ann@example.com", "Ann's", {"org.create"});
    conductor.add_member(org, "bob@example.com");
    ann = conductor.issue_token("ann@example.com");
    bob = conductor.issue_token("bob@example.com");
  }

  // An empty token stands for a caller who is not signed in, as login uses it. The content type is
  // fixed to JSON, so a test that needs another one has to use http_call directly.
  HttpReply call(std::string method, std::string path, const std::string& token, std::string body = "") {
    return http_call(conductor.port(), {.method = std::move(method),
                                        .target = std::move(path),
                                        .token = token,
                                        .body = std::move(body),
                                        .content_type = "application/json"});
  }
  // The status is not looked at here; a test that cares whether the request was accepted has to
  // use call and read the reply.
  json me(const std::string& token) { return call("GET", "/api/v1/me", token).json(); }
  HttpReply login(const std::string& email, const std::string& password) {
    return call("POST", "/auth/login", "", json{{"email", email}, {"password", password}}.dump());
  }
  // Reads the clock on each call, so two calls can give different codes when a 30-second step ends
  // between them. A secret that is not base32 gives an empty optional, and value() then throws and
  // fails the test.
  static std::string code_now(const std::string& secret) {
    return totp_code(secret, std::chrono::system_clock::now()).value();
  }

  TestConductor conductor;
  std::string org, ann, bob;
};

// The published vectors (SHA-1, secret "12345678901234567890"), to six digits, as an
// authenticator app shows them.
TEST(TotpCode, MatchesAuthenticatorApps) {
  // The base32 spelling of those 20 digits: 32 characters of 5 bits make 160 bits, which is 20
  // bytes.
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  struct Row {
    std::int64_t unix_seconds;
    const char* code;
  };
  // Two of the codes begin with zero, so a code printed as a plain number without padding would
  // fail here. The first row falls in step 59 / 30 = 1.
  for (const auto& [seconds, code] : {Row{59, "287082"}, Row{1111111109, "081804"}, Row{1234567890, "005924"},
                                      Row{2000000000, "279037"}}) {
    const std::chrono::system_clock::time_point at{std::chrono::seconds(seconds)};
    EXPECT_EQ(totp_code(secret, at), code) << seconds;
    EXPECT_TRUE(totp_code_matches(secret, code, at + std::chrono::seconds(30)));
    // Thirty seconds on is the next step and the code is still taken; ninety seconds on is three
    // steps later and it is not. For the first row that is second 89 in step 2, then second 149 in
    // step 4.
    EXPECT_FALSE(totp_code_matches(secret, code, at + std::chrono::seconds(90)));
  }
  // Text that is not base32 gives no code at all rather than a wrong one; the time passed does not
  // matter.
  EXPECT_EQ(totp_code("not base32!", {}), std::nullopt);
}

TEST_F(AccountRoutes, ProfileFieldsAreKeptAndRefusedWhenTheyDoNotFit) {
  const std::string avatar = "data:image/png;base64,iVBORw0KGgo=";
  auto saved = call("PATCH", "/api/v1/me", ann,
                    json{{"display_name", "  Ann Smith "}, {"phone", "+420 123"}, {"avatar_url", avatar}}.dump());
  ASSERT_EQ(saved.status, 200u) << saved.body;
  // The name was sent with spaces around it and must come back trimmed.
  EXPECT_EQ(saved.json()["display_name"], "Ann Smith");
  EXPECT_EQ(saved.json()["phone"], "+420 123");
  EXPECT_EQ(saved.json()["avatar_url"], avatar);
  // The reply to the edit and a later read must agree in every field, which shows that the edit
  // was stored and not just echoed.
  EXPECT_EQ(me(ann), saved.json());
  EXPECT_EQ(login("ann@example.com", "ann-password").json()["user"]["display_name"], "Ann Smith");

  // Null clears a field, one left out stays.
  auto cleared = call("PATCH", "/api/v1/me", ann, R"({"display_name": null, "phone": "  "})").json();
  EXPECT_EQ(cleared["display_name"], nullptr);
  // The phone was sent as two spaces: a text that is blank after trimming counts as cleared and
  // reads back as null, not as an empty string.
  EXPECT_EQ(cleared["phone"], nullptr);
  EXPECT_EQ(cleared["avatar_url"], avatar);

  // These rows carry their own token and content type, because call would label each body as JSON
  // and the 415 case could not be sent.
  struct Row {
    const char* what;
    std::string token, body;
    std::optional<std::string> content_type;
    unsigned status;
  };
  // The last avatar lies just past the limit: 349532 base64 characters decode to 349532 / 4 * 3 =
  // 262149 bytes, five more than the 262144 of 256 KiB.
  const std::vector<Row> rows{
      {"no token", "", R"({"display_name":"X"})", "application/json", 401},
      {"not JSON", ann, "display_name=X", "text/plain", 415},
      {"not an object", ann, R"(["X"])", "application/json", 400},
      {"a field the profile has not", ann, R"({"email":"x@example.com"})", "application/json", 400},
      {"a name that is no text", ann, R"({"display_name":5})", "application/json", 400},
      {"an avatar that is no image data", ann, R"({"avatar_url":"https://example.com/a.png"})", "application/json", 400},
      {"an avatar over 256 KiB", ann,
       json{{"avatar_url", "data:image/png;base64," + std::string(349532, 'A')}}.dump(), "application/json", 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(http_call(conductor.port(), {.method = "PATCH", .target = "/api/v1/me", .token = row.token,
                                           .body = row.body, .content_type = row.content_type})
                  .status,
              row.status);
  }
  // None of the refused edits may leave a trace, so the profile still equals the state before the
  // table ran.
  EXPECT_EQ(me(ann), cleared);
}

// The refused attempts come first. The last change still gives ann-password as the current one, so
// it can succeed only if none of them altered the password.
TEST_F(AccountRoutes, PasswordChangesWithTheCurrentOne) {
  EXPECT_EQ(call("POST", "/api/v1/me/change-password", ann,
                 R"({"current_password":"wrong","new_password":"a-new-password"})").status, 403u);
  EXPECT_EQ(call("POST", "/api/v1/me/change-password", ann,
                 R"({"current_password":"ann-password","new_password":"short"})").status, 400u);
  EXPECT_EQ(call("POST", "/api/v1/me/change-password", ann, R"({"current_password":"ann-password"})").status, 400u);
  EXPECT_EQ(call("POST", "/api/v1/me/change-password", ann,
                 R"({"current_password":"ann-password","new_password":"a-new-password"})").status, 204u);
  EXPECT_EQ(login("ann@example.com", "ann-password").status, 401u);
  EXPECT_EQ(login("ann@example.com", "a-new-password").status, 200u);
}

TEST_F(AccountRoutes, EmailChangesOnlyOnceConfirmed) {
  const auto ask = [&](const std::string& token, const json& body) {
    return call("POST", "/api/v1/me/change-email", token, body.dump());
  };
  EXPECT_EQ(ask(ann, {{"current_password", "wrong"}, {"new_email", "ann@new.example"}}).status, 403u);
  EXPECT_EQ(ask(ann, {{"current_password", "ann-password"}, {"new_email", "not an address"}}).status, 400u);
  // Bob's address is written in capitals to show that a taken address is found whatever its case.
  // Ann's own present address, tried next, is a 400 and not a clash.
  EXPECT_EQ(ask(ann, {{"current_password", "ann-password"}, {"new_email", "BOB@example.com"}}).status, 409u);
  EXPECT_EQ(ask(ann, {{"current_password", "ann-password"}, {"new_email", "ann@example.com"}}).status, 400u);
  auto pending = ask(ann, {{"current_password", "ann-password"}, {"new_email", " Ann@New.example "}});
  ASSERT_EQ(pending.status, 200u) << pending.body;
  EXPECT_EQ(pending.json()["new_email"], "ann@new.example");
  // Asking only hands out a token; until it is confirmed the account keeps its old address.
  EXPECT_EQ(me(ann)["email"], "ann@example.com");

  const json confirm{{"token", pending.json()["token"]}};
  // The token works only for the account that asked. Bob's attempt must not use it up either,
  // since Ann confirms with the same token two steps later.
  EXPECT_EQ(call("POST", "/api/v1/me/confirm-email-change", bob, confirm.dump()).status, 400u);
  EXPECT_EQ(call("POST", "/api/v1/me/confirm-email-change", ann, R"({"token":"kr-email-guess"})").status, 400u);
  auto confirmed = call("POST", "/api/v1/me/confirm-email-change", ann, confirm.dump());
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(confirmed.json()["email"], "ann@new.example");
  EXPECT_EQ(me(ann)["email"], "ann@new.example");  // the session goes on under the new address
  // A token confirms once; the second use is refused although the first one succeeded.
  EXPECT_EQ(call("POST", "/api/v1/me/confirm-email-change", ann, confirm.dump()).status, 400u);
  EXPECT_EQ(login("ann@example.com", "ann-password").status, 401u);
  EXPECT_EQ(login("ann@new.example", "ann-password").status, 200u);
  // The membership follows the account, not the address, so Ann still reaches her organisation
  // after the change.
  EXPECT_EQ(call("GET", "/api/v1/orgs/" + org + "/me/permissions", ann).status, 200u);
}

TEST_F(AccountRoutes, OneTimeCodesGuardTheSignInOnceConfirmed) {
  auto enrolment = call("POST", "/api/v1/me/totp/enroll-init", ann);
  ASSERT_EQ(enrolment.status, 200u) << enrolment.body;
  const std::string secret = enrolment.json()["secret_base32"];
  EXPECT_FALSE(enrolment.json()["qr_png_base64"].get<std::string>().empty());
  const auto verify = [&](const std::string& s, const std::string& code) {
    return call("POST", "/api/v1/me/totp/enroll-verify", ann, json{{"secret_base32", s}, {"code", code}}.dump());
  };
  // A code of none of the steps the double accepts.
  std::string wrong = "000000";
  const auto now = std::chrono::system_clock::now();
  // The steps run from one before now to two after it, because time passes between this loop and
  // the last use of the wrong code.
  for (auto at : {now - std::chrono::seconds(30), now, now + std::chrono::seconds(30), now + std::chrono::seconds(60)}) {
    if (totp_code(secret, at) == wrong) wrong = wrong == "000000" ? "111111" : "222222";
  }
  EXPECT_EQ(verify(secret, wrong).status, 400u);
  EXPECT_EQ(verify("JBFHX9CSUMMI2IFV", code_now("JBFHX9CSUMMI2IFV")).status, 400u);  // not the secret offered
  // Neither refused attempt may switch codes on, so the password alone still gives a session token
  // below.
  EXPECT_EQ(me(ann)["totp_enabled"], false);
  EXPECT_EQ(login("ann@example.com", "ann-password").json().contains("token"), true);
  auto enabled = verify(secret, code_now(secret));
  ASSERT_EQ(enabled.status, 200u) << enabled.body;
  EXPECT_EQ(enabled.json()["totp_enabled"], true);
  // Enrolment cannot be started again while codes are on; the conflict keeps the working secret
  // from being replaced.
  EXPECT_EQ(call("POST", "/api/v1/me/totp/enroll-init", ann).status, 409u);

  // The password alone now gives a challenge; its code gives the session, once.
  auto challenge = login("ann@example.com", "ann-password").json();
  EXPECT_EQ(challenge["needs_totp"], true);
  EXPECT_FALSE(challenge.contains("token"));
  const auto second_step = [&](const json& partial, const std::string& code) {
    return call("POST", "/auth/totp/verify", "", json{{"partial_token", partial}, {"code", code}}.dump());
  };
  // A wrong code must not spend the partial token, as the next call succeeds with the same one.
  // That success does spend it, so a repeat with a good code gets 401.
  EXPECT_EQ(second_step(challenge["partial_token"], wrong).status, 401u);
  auto signed_in = second_step(challenge["partial_token"], code_now(secret));
  ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
  EXPECT_EQ(me(signed_in.json()["token"].get<std::string>())["email"], "ann@example.com");
  EXPECT_EQ(second_step(challenge["partial_token"], code_now(secret)).status, 401u);
  EXPECT_EQ(second_step("kr-partial-guess", code_now(secret)).status, 401u);

  // Switching codes off takes both the password and a code: a wrong password is 403, a wrong code
  // 400. Ann's token from SetUp is used throughout, so turning codes on does not end sessions
  // already open.
  const auto disable = [&](const std::string& password, const std::string& code) {
    return call("POST", "/api/v1/me/totp/disable", ann, json{{"current_password", password}, {"code", code}}.dump());
  };
  EXPECT_EQ(disable("wrong", code_now(secret)).status, 403u);
  EXPECT_EQ(disable("ann-password", wrong).status, 400u);
  auto disabled = disable("ann-password", code_now(secret));
  ASSERT_EQ(disabled.status, 200u) << disabled.body;
  EXPECT_EQ(disabled.json()["totp_enabled"], false);
  EXPECT_EQ(disable("ann-password", code_now(secret)).status, 409u);
  EXPECT_TRUE(login("ann@example.com", "ann-password").json().contains("token"));
}

TEST_F(AccountRoutes, OrganisationsAreCreatedByHoldersOfTheKey) {
  EXPECT_EQ(me(ann)["can_create_org"], true);
  EXPECT_EQ(me(bob)["can_create_org"], false);
  EXPECT_EQ(call("POST", "/api/v1/orgs", bob, R"({"name":"Bob's"})").status, 403u);
  EXPECT_EQ(call("POST", "/api/v1/orgs", ann, R"({"name":"  "})").status, 400u);
  // A field the route does not take is refused even when its value is null.
  EXPECT_EQ(call("POST", "/api/v1/orgs", ann, R"({"name":"X","logo_url":null})").status, 400u);
  auto created = call("POST", "/api/v1/orgs", ann, R"({"name":" Ann's second "})");
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(created.json()["name"], "Ann's second");
  const auto listed = call("GET", "/api/v1/orgs", ann).json();
  // The seeded organisation and the new one; the refused requests before it must have created
  // nothing.
  EXPECT_EQ(listed.size(), 2u);
  // Its creator is its Owner: every key of the catalogue.
  const auto keys = call("GET", "/api/v1/orgs/" + created.json()["id"].get<std::string>() + "/me/permissions", ann).json();
  EXPECT_EQ(keys["permissions"].size(), 17u) << keys;
}

TEST_F(AccountRoutes, AnAccountIsDeletedUnlessItIsAnOrganisationsOnlyOwner) {
  const auto remove = [&](const std::string& token, const std::string& password) {
    return call("DELETE", "/api/v1/me", token, json{{"current_password", password}}.dump());
  };
  // Creating an organisation makes Ann its Owner, and nobody else is in it, which is what blocks
  // her deletion next.
  ASSERT_EQ(call("POST", "/api/v1/orgs", ann, R"({"name":"Ann's own"})").status, 201u);
  auto refused = remove(ann, "ann-password");
  EXPECT_EQ(refused.status, 409u);
  // The error is one text with JSON inside it, compared character by character. Ann's seeded
  // organisation is not listed, though she belongs to that one too.
  EXPECT_EQ(refused.json()["error"], "SOLE_OWNER:{\"sole_owner_of\":[\"Ann's own\"]}");

  EXPECT_EQ(remove(bob, "wrong").status, 403u);
  EXPECT_EQ(call("DELETE", "/api/v1/me", bob).status, 400u);
  EXPECT_EQ(remove(bob, "bob-password").status, 204u);
  // Deletion ends the token already handed out as well as the password sign-in, and the member
  // list below loses Bob too.
  EXPECT_EQ(call("GET", "/api/v1/me", bob).status, 401u);
  EXPECT_EQ(login("bob@example.com", "bob-password").status, 401u);
  const auto members = call("GET", "/api/v1/orgs/" + org + "/members", ann).json();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["email"], "ann@example.com");
}

}  // namespace
}  // namespace kestrova::test_conductor
