/*
 * Checks how JSON text becomes the client's records and how records are written back. Builder
 * functions produce a valid login or session body with one part swapped out, and run_rows feeds
 * each body to read_record and compares the outcome with the row's error text. Since those texts
 * carry a line and column, the builders' layout is part of what the tests rely on: an added
 * character in a fixed part shifts the expected columns behind it. Other tests read single records
 * and look at their fields.
 */
#include "kestrova/rurevarav/records.hpp"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

namespace kestrova::rurevarav {
namespace {

constexpr const char* kUser =
    R"({"id":"11111111-2222-3333-4444-555555555555","email":"Ann@Example.com",)"
    R"("email_verified":true,"is_admin":true,"default_org_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"})";

// Both arguments are raw JSON put in as they stand, so expires brings its own quotes and a caller
// may pass another type, such as [] for the user. The user text starts at column 23.
std::string login_body(std::string_view user = kUser,
                       std::string_view expires = R"("2030-01-02T03:04:05Z")") {
  return fmt::format(R"({{"token":"tok","user":{},"expires_at":{}}})", user, expires);
}

// Each argument adds members to an object that is already open, so it must be empty or start with
// a comma: extra_relay goes inside relay, policy after it. By default a fingerprint is present and
// the policy is absent.
std::string session_body(std::string_view extra_relay = R"(,"tls_fingerprint":"ab")",
                         std::string_view policy = "") {
  return fmt::format(
      R"({{"status":"ready","relay_addr":"127.0.0.1:4433","ticket":"t-1",)"
      R"("session_id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","expires_at":"2030-01-02T03:04:05.5+01:00",)"
      R"("relay":{{"display_name":"Relay","region":"eu"{}}}{}}})",
      extra_relay, policy);
}

// A decode case: the document, and the reader's text it must fail with ("" = reads).
struct DecodeRow {
  const char* name;
  std::string body;
  std::string error;
};

template <class T>
void run_rows(const std::vector<DecodeRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = read_record<T>(row.body);
    if (row.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      // This must leave the function, as the error is read next and a successful result has none;
      // the rows after it are then not tried.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(ClientErrorKind::Decode));
      EXPECT_EQ(r.error().text(), row.error);
    }
  }
}

TEST(Records, LoginRespReadsStrictly) {
  // Columns count from 1 and mark the last character read, so empty input gives 0. An incomplete
  // user of 57 characters behind the 22 in front of it is reported at 22 + 57 = 79, its closing
  // brace. A number is reported one further, since its end shows only in the next character: the 7
  // stands at column 10 but gives 11. In the extra-keys row, substr(1) drops the opening brace so
  // that another member can come first.
  run_rows<LoginResp>({
      {"good", login_body(), ""},
      {"extra keys ignored", R"({"a":[1,{"b":null}],)" + login_body().substr(1), ""},
      {"white space around", " \n\t" + login_body() + "\r\n ", ""},
      {"not JSON", "<html>oops</html>",
       "syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {"empty", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {"trailing bytes", login_body() + " x",
       "syntax error while parsing value - invalid literal; last read: '\"\"} x'; expected end of "
       "input at line 1 column 226"},
      {"missing token", R"({"user":)" + std::string(kUser) + R"(,"expires_at":"2030-01-02T03:04:05Z"})",
       "missing field `token` in struct LoginResp at line 1 column 210"},
      {"missing nested field",
       login_body(R"({"id":"11111111-2222-3333-4444-555555555555","email":"a"})"),
       "missing field `email_verified` in struct UserView at line 1 column 79"},
      {"duplicate key", R"({"token":"a","token":"b"})", "duplicate field `token` in struct LoginResp at line 1 column 20"},
      {"duplicate key on line 2", "{\"user\":{\"email\":\"a\",\n\"email\":\"b\"}}",
       "duplicate field `email` in struct UserView at line 2 column 7"},
      {"token not a string", R"({"token":7,"user":{},"expires_at":""})",
       "invalid type: integer `7`, expected a string in field `token` of struct LoginResp at line 1 "
       "column 11"},
      {"token null", R"({"token":null,"user":{},"expires_at":""})",
       "invalid type: null, expected a string in field `token` of struct LoginResp at line 1 column "
       "13"},
      {"user not an object", login_body("[]"),
       "invalid type: array, expected struct UserView in field `user` of struct LoginResp at line 1 "
       "column 24"},
      {"top level array", "[1]", "invalid type: array, expected struct LoginResp at line 1 column 3"},
      {"expires_at not a date-time", login_body(kUser, R"("tomorrow")"),
       "invalid value: string \"tomorrow\", expected an RFC 3339 date-time in field `expires_at` of "
       "struct LoginResp at line 1 column 211"},
      {"bad user id",
       login_body(R"({"id":"11111111222233334444555555555555","email":"a","email_verified":true})"),
       "invalid value: string \"11111111222233334444555555555555\", expected a hyphenated UUID in "
       "field `id` of struct UserView at line 1 column 62"},
  });
}

TEST(Records, NestingDeeperThan128Fails) {
  // Gives depth opening brackets and as many closing ones, so 128 levels make 256 characters, the
  // column expected below.
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // 128 levels read (and fail only as the wrong type); 129 hit the limit.
  EXPECT_EQ(read_record<ErrEnvelope>(nested(128)).error().text(),
            "invalid type: array, expected struct ErrEnvelope at line 1 column 256");
  auto deep = read_record<ErrEnvelope>(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("recursion limit"), std::string::npos) << deep.error().text();
}

TEST(Records, UserViewDefaults) {
  auto full = read_record<UserView>(kUser);
  ASSERT_TRUE(full);
  EXPECT_EQ(boost::uuids::to_string(full->id), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(full->email, "Ann@Example.com");
  EXPECT_TRUE(full->email_verified);
  EXPECT_TRUE(full->is_admin);
  ASSERT_TRUE(full->default_org_id);

  // An absent default_org_id and a null one must both leave it unset, and a missing is_admin must
  // read as false.
  for (const char* body :
       {R"({"id":"11111111-2222-3333-4444-555555555555","email":"a","email_verified":false})",
        R"({"id":"11111111-2222-3333-4444-555555555555","email":"a","email_verified":false,)"
        R"("default_org_id":null})"}) {
    SCOPED_TRACE(body);
    auto u = read_record<UserView>(body);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_FALSE(u->is_admin);
    EXPECT_FALSE(u->default_org_id);
  }
  // is_admin may be missing, but null is not a boolean.
  EXPECT_FALSE(read_record<UserView>(
      R"({"id":"11111111-2222-3333-4444-555555555555","email":"a","email_verified":false,"is_admin":null})"));
  // The user object stands alone here, so the column is its own length, 57; inside a login body
  // the same text gives 79.
  EXPECT_EQ(read_record<UserView>(R"({"id":"11111111-2222-3333-4444-555555555555","email":"a"})")
                .error()
                .text(),
            "missing field `email_verified` in struct UserView at line 1 column 57");
}

TEST(Records, DeviceSessionRespReadsTheReadyCaseOnly) {
  auto r = read_record<DeviceSessionResp>(session_body());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->relay_addr, "127.0.0.1:4433");
  EXPECT_EQ(r->ticket, "t-1");
  EXPECT_EQ(r->relay.display_name, "Relay");
  EXPECT_EQ(r->relay.region, "eu");
  EXPECT_EQ(r->relay.tls_fingerprint, "ab");
  EXPECT_FALSE(r->effective_policy);

  // Replacing the bare word keeps the quotes and gives an unknown status; replacing it with its
  // quotes, seven characters, turns the value into the number 1, which is a type error.
  auto pending = session_body();
  pending.replace(pending.find("ready"), 5, "pending");
  auto numeric = session_body();
  numeric.replace(numeric.find(R"("ready")"), 7, "1");
  // The 6 elements in these texts are the members of the ready case without the status tag:
  // relay_addr, ticket, session_id, expires_at, relay and effective_policy.
  run_rows<DeviceSessionResp>({
      {"status pending", pending,
       "unknown variant `pending`, expected one of `ready` in internally tagged enum "
       "DeviceSessionResp at line 1 column 19"},
      {"status not a string", numeric,
       "invalid type: integer `1`, expected the tag `status` as a string in internally tagged enum "
       "DeviceSessionResp at line 1 column 12"},
      {"status missing", R"({"relay_addr":"x"})",
       "missing field `status` in internally tagged enum DeviceSessionResp at line 1 column 18"},
      {"relay missing", R"({"status":"ready","relay_addr":"a","ticket":"t",)"
                        R"("session_id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",)"
                        R"("expires_at":"2030-01-02T03:04:05Z"})",
       "missing field `relay` in struct variant DeviceSessionResp::Ready with 6 elements at line 1 "
       "column 136"},
      {"fingerprint not a string", session_body(R"(,"tls_fingerprint":5)"),
       "invalid type: integer `5`, expected a string in field `tls_fingerprint` of struct "
       "RelayBriefInfo at line 1 column 224"},
      {"policy not an object", session_body("", R"(,"effective_policy":true)"),
       "invalid type: boolean `true`, expected struct ViewerPolicySnapshot in field "
       "`effective_policy` of struct variant DeviceSessionResp::Ready with 6 elements at line 1 "
       "column 228"},
      {"policy member not a boolean", session_body("", R"(,"effective_policy":{"allow_audio":"yes"})"),
       "invalid type: string \"yes\", expected a boolean in field `allow_audio` of struct "
       "ViewerPolicySnapshot at line 1 column 244"},
  });
}

TEST(Records, AbsentAndNullReadTheSame) {
  auto without = read_record<DeviceSessionResp>(session_body(""));
  auto with_null =
      read_record<DeviceSessionResp>(session_body(R"(,"tls_fingerprint":null)", R"(,"effective_policy":null)"));
  ASSERT_TRUE(without);
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(without->relay.tls_fingerprint);
  EXPECT_FALSE(with_null->relay.tls_fingerprint);
  EXPECT_FALSE(with_null->effective_policy);

  auto audio_only =
      read_record<DeviceSessionResp>(session_body("", R"(,"effective_policy":{"allow_audio":false})"));
  ASSERT_TRUE(audio_only);
  // A policy with one member present is still a policy: the other members stay unset, so a default
  // snapshot with just allow_audio changed has to compare equal.
  ViewerPolicySnapshot want;
  want.allow_audio = false;
  EXPECT_EQ(audio_only->effective_policy, want);

  auto all = read_record<ViewerPolicySnapshot>(
      R"({"remove_remote_wallpaper":true,"show_remote_cursor":false,"allow_input_blocking":true,)"
      R"("allow_audio":null,"allow_blackout":false,"allow_clipboard":true,"allow_file_transfer":false})");
  ASSERT_TRUE(all);
  // The values are given by position, so this depends on the declared member order, which here
  // matches the order of the JSON text; reordering the struct would change what this line
  // compares.
  EXPECT_EQ(*all, (ViewerPolicySnapshot{true, false, true, std::nullopt, false, true, false}));
}

TEST(Records, WritesRequestAndAnswerInFieldOrder) {
  // The trailing space and the capitals are written unchanged, and the quote and line break come
  // out as escapes.
  EXPECT_EQ(to_json(LoginReq{"Ann@Example.com ", "p\"w\n"}),
            R"({"email":"Ann@Example.com ","password":"p\"w\n"})");
  // Upper-case digits are read but written in lower case. The absent is_admin and default_org_id
  // are still written, as false and null, not left out.
  auto user = read_record<UserView>(
      R"({"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","email":"a@b","email_verified":true})");
  ASSERT_TRUE(user);
  EXPECT_EQ(to_json(*user),
            R"({"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","email":"a@b","email_verified":true,)"
            R"("is_admin":false,"default_org_id":null})");
  user->default_org_id = user->id;
  EXPECT_EQ(to_json(*user),
            R"({"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","email":"a@b","email_verified":true,)"
            R"("is_admin":false,"default_org_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"})");
}

}  // namespace
}  // namespace kestrova::rurevarav
