// ConnectArgs as the page sends them: both modes, the array form, and every refusal.

#include "kestrova/multi_session/connect_args_json.hpp"

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

namespace kestrova::multi_session {
namespace {

// These two ids must stay equal to the ones spelled out in the JSON rows below; the ticket rows
// reuse this one as the device id.
const auto kUser = boost::uuids::string_generator()("0b5c7a1e-3f2d-4c8b-9a61-2d7e4f0c9b13");
const auto kOrg = boost::uuids::string_generator()("7f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8");

// Sets only the relay and the code. The optional fields keep their defaults, which is what a row
// with absent or null fields must compare equal to.
ConnectArgs code(std::string relay, std::string c) {
  return {ConnectArgs::Code{.relay_addr = std::move(relay), .code = std::move(c)}};
}

// Each row is compared as a whole value, so a field that should have stayed unset fails the row as
// well. Keys may come in a different order, with the mode last, and they are case-sensitive:
// "Password" counts as an unknown key and leaves the password unset. The ticket row carries a
// numeric code, which is ignored because that field belongs to the other mode.
TEST(ConnectArgsRead, Accepted) {
  struct Row {
    const char* name;
    const char* json;
    ConnectArgs want;
  };
  ConnectArgs full = {ConnectArgs::Code{.relay_addr = "relay.example:4433",
                                        .code = "123-456-789",
                                        .password = "pw",
                                        .viewer_user_id = kUser,
                                        .viewer_org_id = kOrg,
                                        .relay_tls_fingerprint = "AB01"}};
  // In the array form position replaces the key: the mode comes first, then the fields of that
  // mode. Code therefore takes 1 + 6 = 7 elements, with null holding the place of an unset field,
  // and ticket takes 1 + 2 = 3.
  const Row rows[] = {
      {"mode last", R"({"relay_addr":"r:1","code":"123456789","mode":"code"})", code("r:1", "123456789")},
      {"mode first", R"({"mode":"code","relay_addr":"r:1","code":"1"})", code("r:1", "1")},
      {"null is absent",
       R"({"mode":"code","relay_addr":"r:1","code":"1","password":null,"viewer_user_id":null,"viewer_org_id":null,"relay_tls_fingerprint":null})",
       code("r:1", "1")},
      {"every field",
       R"({"relay_tls_fingerprint":"AB01","viewer_org_id":"7f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8","mode":"code","relay_addr":"relay.example:4433","code":"123-456-789","password":"pw","viewer_user_id":"0b5c7a1e-3f2d-4c8b-9a61-2d7e4f0c9b13"})",
       full},
      {"extra keys ignored",
       R"({"mode":"code","relay_addr":"r:1","code":"1","org_id":5,"Password":"x","extra":{"a":[1,2]}})",
       code("r:1", "1")},
      {"ticket",
       R"({"mode":"ticket","org_id":"7f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8","device_id":"0b5c7a1e-3f2d-4c8b-9a61-2d7e4f0c9b13","code":7})",
       {ConnectArgs::Ticket{.org_id = kOrg, .device_id = kUser}}},
      {"array form code", R"(["code","r:1","1",null,null,null,null])", code("r:1", "1")},
      {"array form ticket",
       R"(["ticket","7f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8","0b5c7a1e-3f2d-4c8b-9a61-2d7e4f0c9b13"])",
       {ConnectArgs::Ticket{.org_id = kOrg, .device_id = kUser}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The string_view picks the reader that parses text; the last test passes an already parsed
    // value.
    auto got = read_connect_args(std::string_view(row.json));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, row.want);
  }
}

// Messages are compared in full, position included, so a change of wording or of the reported
// column fails here. A row with a null error only requires that the input is refused.
TEST(ConnectArgsRead, Refused) {
  struct Row {
    const char* name;
    const char* json;
    const char* error;
  };
  // The column depends on what went wrong. A missing field points at the closing brace, as in
  // column 31 of the 31-character "no mode" row, and a duplicate at the end of the second key. A
  // bad string or null points at its last character, but a bad integer at the character after it:
  // in {"mode":1, the digit is column 9 and the error says 10.
  const Row rows[] = {
      {"not an object", R"("code")",
       R"(invalid type: string "code", expected internally tagged enum ConnectArgs at line 1 column 6)"},
      {"no mode", R"({"relay_addr":"r:1","code":"1"})",
       "missing field `mode` in internally tagged enum ConnectArgs at line 1 column 31"},
      {"mode twice", R"({"mode":"code","relay_addr":"r:1","code":"1","mode":"code"})",
       "duplicate field `mode` in internally tagged enum ConnectArgs at line 1 column 51"},
      {"mode in another case", R"({"mode":"Code","relay_addr":"r:1","code":"1"})",
       "unknown variant `Code`, expected one of `code`, `ticket` in internally tagged enum ConnectArgs at line 1 "
       "column 14"},
      {"mode not a string", R"({"mode":1,"relay_addr":"r:1","code":"1"})",
       "invalid type: integer `1`, expected the tag `mode` as a string in internally tagged enum ConnectArgs at "
       "line 1 column 10"},
      {"field twice", R"({"mode":"code","relay_addr":"r:1","code":"1","code":"2"})",
       "duplicate field `code` in struct variant ConnectArgs::Code with 6 elements at line 1 column 51"},
      {"code without relay", R"({"mode":"code","code":"1"})",
       "missing field `relay_addr` in struct variant ConnectArgs::Code with 6 elements at line 1 column 26"},
      {"relay null", R"({"mode":"code","relay_addr":null,"code":"1"})",
       "invalid type: null, expected a string in field `relay_addr` of struct variant ConnectArgs::Code with 6 "
       "elements at line 1 column 32"},
      {"ticket without device", R"({"mode":"ticket","org_id":"7f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8"})",
       "missing field `device_id` in struct variant ConnectArgs::Ticket with 2 elements at line 1 column 65"},
      {"uuid as a number", R"({"mode":"code","relay_addr":"r:1","code":"1","viewer_user_id":42})",
       "invalid type: integer `42`, expected a UUID string in field `viewer_user_id` of struct variant "
       "ConnectArgs::Code with 6 elements at line 1 column 65"},
      {"uuid malformed", R"({"mode":"ticket","org_id":"nope","device_id":"nope"})", nullptr},
      {"array short", R"(["code","r:1","1"])",
       "invalid length 3, expected an array of 7 elements in tuple variant ConnectArgs::Code with 6 elements at "
       "line 1 column 18"},
      {"array empty", R"([])", nullptr},
      {"array unknown mode", R"(["Ticket"])", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = read_connect_args(std::string_view(row.json));
    // A row that is accepted by mistake has no error to read, so the test has to stop here.
    ASSERT_FALSE(got);
    if (row.error) {
      EXPECT_EQ(got.error().message(), row.error);
    }
  }
}

// A parsed nlohmann::json object iterates its keys in sorted order, here code, mode, relay_addr,
// tab, whatever the text said. Reading must therefore cope with fields that come before the mode.
TEST(ConnectArgsRead, FromTheShellsParsedArguments) {
  auto args = nlohmann::json::parse(R"({"code":"111222333","relay_addr":"r:9","mode":"code","tab":3})");
  auto got = read_connect_args(args);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, code("r:9", "111222333"));
  EXPECT_FALSE(read_connect_args(nlohmann::json::parse(R"({"mode":"CODE"})")));
}

}  // namespace
}  // namespace kestrova::multi_session
