/*
 * Pins the JSON of the two greeting unions exchanged with a relay: ClientHello, for joining or
 * registering, and RelayHello, for the replies. Both select their case by the string under type,
 * with the fields beside it in the same object. ClientHello is tested from value to text and back;
 * RelayHello is also tested from text, for what it tolerates and what it refuses. The last test
 * covers diagnostic, which renders a RelayHello in a readable form that is not JSON.
 */
#include "json_cases.hpp"

#include <boost/uuid/string_generator.hpp>

namespace kestrova::proto {
namespace {

using test::Decode;
using test::RoundTrip;

// A public key travels as an array of 32 numbers, not as hex or base64 text.
const std::string kZeroKey = test::number_array(32, 0);
// The session code 123456789 as it is written: the character codes of its digits, '1' being 49 and
// '9' being 57.
const std::string kCode = "[49,50,51,52,53,54,55,56,57]";

// string_generator throws on malformed text, so a mistyped literal stops the test instead of
// giving some other id.
boost::uuids::uuid uuid_of(const char* text) { return boost::uuids::string_generator()(text); }

// Absent optionals such as password are written as null and an empty local_addrs as [], so a
// JoinViewer text has the same keys whatever is set.
TEST(ClientHelloJson, WritesJoinCasesExactly) {
  // The code 000000001 keeps its leading zeros, since it is written digit by digit as eight 48s
  // and a 49. An id given in upper case is written in lower case. key_of(1) gives 1, 8, 15 and so
  // on up to 218, so a swapped or dropped byte would show. The address "a" passes, which shows
  // that local_addrs entries are read as plain strings.
  std::vector<RoundTrip<ClientHello>> rows = {
      {.name = "JoinViewer without password or identifiers",
       .value = ClientHello::JoinViewer{.protocol_version = 4, .code = *SessionCode::parse("123456789")},
       .text = R"({"type":"JoinViewer","protocol_version":4,"code":)" + kCode +
               R"(,"password":null,"viewer_user_id":null,"viewer_org_id":null,"e2e_pubkey":)" + kZeroKey +
               R"(,"local_addrs":[]})"},
      {.name = "JoinViewer with everything",
       .value = ClientHello::JoinViewer{.protocol_version = 4,
                                        .code = *SessionCode::parse("000000001"),
                                        .password = "p\"w",
                                        .viewer_user_id = uuid_of("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                                        .viewer_org_id = uuid_of("00000000-0000-0000-0000-000000000001"),
                                        .e2e_pubkey = test::key_of(1),
                                        .local_addrs = {"192.168.1.2:5000", "[fe80::1]:5000"}},
       .text = R"({"type":"JoinViewer","protocol_version":4,"code":[48,48,48,48,48,48,48,48,49],"password":"p\"w",)"
               R"("viewer_user_id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
               R"("viewer_org_id":"00000000-0000-0000-0000-000000000001","e2e_pubkey":)" +
               to_json(test::key_of(1)) + R"(,"local_addrs":["192.168.1.2:5000","[fe80::1]:5000"]})"},
      {.name = "JoinViewerWithTicket",
       .value = ClientHello::JoinViewerWithTicket{.protocol_version = 4, .ticket = "tkt", .local_addrs = {"a"}},
       .text = R"({"type":"JoinViewerWithTicket","protocol_version":4,"ticket":"tkt","e2e_pubkey":)" + kZeroKey +
               R"(,"local_addrs":["a"]})"},
      {.name = "RegisterHost with everything",
       .value = ClientHello::RegisterHost{.protocol_version = 7,
                                          .desired_code = *SessionCode::parse("987654321"),
                                          .password = "pw",
                                          .owner_device_id = uuid_of("11111111-2222-3333-4444-555555555555"),
                                          .e2e_pubkey = test::key_of(9),
                                          .code_mode_access = "open",
                                          .display_name = "Büro",
                                          .local_addrs = {"10.0.0.1:1"},
                                          .host_fingerprint = "ab:cd"}},
      {.name = "RegisterHost bare", .value = ClientHello::RegisterHost{}},
      {.name = "RegisterHostWithTicket",
       .value = ClientHello::RegisterHostWithTicket{.protocol_version = 4294967295u, .ticket = ""}},
      {.name = "Unknown", .value = ClientHello::Unknown{}, .text = R"({"type":"Unknown"})"},
  };
  // The RegisterHost rows and the RegisterHostWithTicket row give no text, so their key order is
  // not pinned here; they only have to read back equal. 4294967295 is the largest u32 for
  // protocol_version.
  test::expect_round_trips(rows);
}

TEST(RelayHelloJson, RoundTripsEveryCase) {
  // The first row uses different codes for code and requested_was, so mixing up the two fields
  // would fail the comparison. Cases without fields, such as WaitingForViewer, are written as an
  // object holding only the tag.
  std::vector<RoundTrip<RelayHello>> rows = {
      {.name = "HostRegistered",
       .value = RelayHello::HostRegistered{.code = *SessionCode::parse("123456789"),
                                           .requested_was = *SessionCode::parse("111111111")}},
      {.name = "HostRegistered without request",
       .value = RelayHello::HostRegistered{.code = *SessionCode::parse("123456789")},
       .text = R"({"type":"HostRegistered","code":)" + kCode + R"(,"requested_was":null})"},
      {.name = "WaitingForViewer", .value = RelayHello::WaitingForViewer{}, .text = R"({"type":"WaitingForViewer"})"},
      {.name = "ViewerJoined", .value = RelayHello::ViewerJoined{}},
      {.name = "PeerConnected", .value = RelayHello::PeerConnected{}},
      {.name = "ViewerInfo",
       .value = RelayHello::ViewerInfo{.display_name = "Ann", .phone = std::nullopt, .avatar = "data:"},
       .text = R"({"type":"ViewerInfo","display_name":"Ann","phone":null,"avatar":"data:"})"},
      {.name = "PeerCandidate",
       .value = RelayHello::PeerCandidate{.addr = "203.0.113.5:4433",
                                          .peer_e2e_pubkey = test::key_of(3),
                                          .local_addrs = {"10.0.0.2:4433"}}},
      {.name = "Error", .value = RelayHello::Error{.message = "no such session"},
       .text = R"({"type":"Error","message":"no such session"})"},
      {.name = "Unknown", .value = RelayHello::Unknown{}},
  };
  test::expect_round_trips(rows);
}

TEST(RelayHelloJson, ReadsLenientlyWhereAllowed) {
  // Members without the surrounding braces, so a row can close the object straight away or add
  // more keys first.
  const std::string pc = R"("type":"PeerCandidate","addr":"1.2.3.4:5","peer_e2e_pubkey":)" + kZeroKey;
  // Missing keys are filled in for some fields only: local_addrs becomes an empty list, and
  // requested_was and the three ViewerInfo fields become null. The tag may stand anywhere in the
  // object, even last, so the fields cannot be read until it has been found.
  std::vector<Decode<RelayHello>> rows = {
      {.name = "PeerCandidate without local_addrs",
       .text = "{" + pc + "}",
       .rewritten = "{" + pc + R"(,"local_addrs":[]})"},
      {.name = "ViewerInfo holding only its tag",
       .text = R"({"type":"ViewerInfo"})",
       .rewritten = R"({"type":"ViewerInfo","display_name":null,"phone":null,"avatar":null})"},
      {.name = "HostRegistered with requested_was null",
       .text = R"({"type":"HostRegistered","code":)" + kCode + R"(,"requested_was":null})",
       .rewritten = R"({"type":"HostRegistered","code":)" + kCode + R"(,"requested_was":null})"},
      {.name = "HostRegistered without requested_was",
       .text = R"({"type":"HostRegistered","code":)" + kCode + "}",
       .rewritten = R"({"type":"HostRegistered","code":)" + kCode + R"(,"requested_was":null})"},
      {.name = "tag last", .text = R"({"message":"x","type":"Error"})", .rewritten = R"({"type":"Error","message":"x"})"},
      {.name = "ViewerJoined with extra keys",
       .text = R"({"type":"ViewerJoined","extra":{"a":[1,2]},"extra":null})",
       .rewritten = R"({"type":"ViewerJoined"})"},
      {.name = "tag differing in case", .text = R"({"type":"viewerjoined"})", .rewritten = R"({"type":"Unknown"})"},
      {.name = "unknown tag with further keys",
       .text = R"({"x":[{"y":1.5}],"type":"Promoted","message":7})",
       .rewritten = R"({"type":"Unknown"})"},
      {.name = "unknown keys beside fields", .text = R"({"type":"Error","message":"m","code":3})"},
  };
  // The ViewerJoined row repeats the key extra and still passes: duplicates are refused only for
  // the tag and the fields of the case. The last row gives neither error nor rewritten, so it
  // checks only that the read succeeds.
  test::expect_decodes(rows);
}

TEST(RelayHelloJson, RefusesMalformedMessages) {
  // Ends in a comma with the object still open; a row has to add peer_e2e_pubkey and the closing
  // brace.
  const std::string head = R"({"type":"PeerCandidate","addr":"1.2.3.4:5",)";
  // local_addrs may be missing but not null. The key must have exactly 32 elements, so 31 and 33
  // are both refused; the row with 256 has the right length and fails on the element's range
  // instead. In the row "Error without message", column 16 is the closing brace, the point where
  // the field is known to be missing.
  std::vector<Decode<RelayHello>> rows = {
      {.name = "PeerCandidate with local_addrs null",
       .text = head + R"("peer_e2e_pubkey":)" + kZeroKey + R"(,"local_addrs":null})",
       .error = "invalid type: null, expected an array in field `local_addrs` of struct variant "
                "RelayHello::PeerCandidate with 3 elements"},
      {.name = "PeerCandidate without key",
       .text = R"({"type":"PeerCandidate","addr":"1.2.3.4:5"})",
       .error = "missing field `peer_e2e_pubkey` in struct variant RelayHello::PeerCandidate with 3 elements"},
      {.name = "PeerCandidate with key null", .text = head + R"("peer_e2e_pubkey":null})", .error = "invalid type: null"},
      {.name = "31-element public key",
       .text = head + R"("peer_e2e_pubkey":)" + test::number_array(31, 1) + "}",
       .error = "invalid length 31, expected an array of 32 elements"},
      {.name = "33-element public key",
       .text = head + R"("peer_e2e_pubkey":)" + test::number_array(33, 1) + "}",
       .error = "invalid length 33"},
      {.name = "public key element above 255",
       .text = head + R"("peer_e2e_pubkey":)" + test::number_array(32, 256) + "}",
       .error = "invalid value: integer `256`, expected u8"},
      {.name = "Error without message",
       .text = R"({"type":"Error"})",
       .error = "missing field `message` in struct variant RelayHello::Error with 1 element at line 1 column 16"},
      {.name = "message twice",
       .text = R"({"type":"Error","message":"a","message":"b"})",
       .error = "duplicate field `message`"},
      {.name = "type twice", .text = R"({"type":"Error","type":"Error","message":"a"})", .error = "duplicate field `type`"},
      {.name = "no type", .text = R"({"message":"a"})", .error = "missing field `type` in internally tagged enum RelayHello"},
      {.name = "number as tag", .text = R"({"type":3})", .error = "invalid type: integer `3`"},
      {.name = "null as tag of unknown case", .text = R"({"type":null,"x":1})", .error = "invalid type: null"},
      {.name = "not an object", .text = R"("WaitingForViewer")", .error = "expected internally tagged enum RelayHello"},
      {.name = "array", .text = R"(["Error","m"])", .error = "expected internally tagged enum RelayHello"},
      {.name = "code as string",
       .text = R"({"type":"HostRegistered","code":"123456789"})",
       .error = "in field `code` of struct variant RelayHello::HostRegistered with 2 elements"},
      {.name = "trailing bytes", .text = R"({"type":"ViewerJoined"}x)", .error = "end of input"},
  };
  // An unknown tag is accepted only if it is a string: 3 and null are type errors, not the Unknown
  // case. A code given as the string "123456789" is refused as well, although SessionCode::parse
  // takes that form.
  test::expect_decodes(rows);
}

// A case without fields prints as its bare name; otherwise the fields follow in braces.
TEST(RelayHelloDiagnostic, NamesCaseAndFields) {
  EXPECT_EQ(diagnostic(RelayHello::WaitingForViewer{}), "WaitingForViewer");
  // Unlike the JSON, an absent optional prints as None, and the code is wrapped in its type name
  // with a space after each comma.
  EXPECT_EQ(diagnostic(RelayHello::HostRegistered{.code = *SessionCode::parse("123456789")}),
            "HostRegistered { code: SessionCode([49, 50, 51, 52, 53, 54, 55, 56, 57]), requested_was: None }");
  // Quotes inside a string are escaped, so the end of the message stays clear.
  EXPECT_EQ(diagnostic(RelayHello::Error{.message = "bad \"code\""}), R"(Error { message: "bad \"code\"" })");
  EXPECT_EQ(diagnostic(RelayHello::PeerCandidate{.addr = "a:1", .local_addrs = {"b:2"}}),
            "PeerCandidate { addr: \"a:1\", peer_e2e_pubkey: " + std::string("[0") +
                [] {
                  std::string s;
                  // Starts at 1 because the first element is already in "[0"; the 31 rounds bring
                  // the total to 32 with no comma left over at the end.
                  for (int i = 1; i < 32; ++i) s += ", 0";
                  return s;
                }() +
                "], local_addrs: [\"b:2\"] }");
}

}  // namespace
}  // namespace kestrova::proto
