/*
 * Tests the two checks a request passes: RequestProof judges the raw first bytes as they arrive,
 * and parse_frame_request judges the complete target. The first is looser: a token followed by an
 * extra "x" is proven by its first 41 bytes, yet the parser does not admit it because the token
 * must be the whole path.
 */
#include "kestrova/native_ws/frame_request.hpp"
#include "kestrova/native_ws/request_proof.hpp"

#include <gtest/gtest.h>

namespace kestrova::native_ws {
namespace {

constexpr std::string_view kToken = "6f1c1a52-3c2b-4f3e-9a57-0d1f2e3c4b5a";

TEST(FrameRequest, TargetRules) {
  const std::string t(kToken);
  struct Row {
    const char* name;
    std::string target;
    std::string session;
    bool admitted;
  };
  // Admission needs both the exact token as path and a non-empty session. Pairs split at their
  // first "=", so "session=a=b" yields "a=b", and a later session replaces an earlier one even
  // when it is empty.
  const Row rows[] = {
      {"token path, session", "/" + t + "?session=s1", "s1", true},
      {"unknown keys ignored", "/" + t + "?a=1&&b&session=s1&c=", "s1", true},
      {"a token pair in the query is just another key", "/" + t + "?token=nope&session=s1", "s1", true},
      {"last session wins, empty", "/" + t + "?session=a&session=", "", false},
      {"value keeps further =", "/" + t + "?session=a=b", "a=b", true},
      {"bare session word is skipped", "/" + t + "?session", "", false},
      {"key is case-sensitive", "/" + t + "?Session=s1", "", false},
      {"no percent-decoding", "/" + t + "?session=a%20b+c", "a%20b+c", true},
      {"no query", "/" + t, "", false},
      {"empty query", "/" + t + "?", "", false},
      {"token in the query only", "/?token=" + t + "&session=s1", "s1", false},
      {"token with a prefix of the right one", "/" + t.substr(0, 10) + "?session=s1", "s1", false},
      {"token with a suffix", "/" + t + "x?session=s1", "s1", false},
      {"token behind a longer path", "/frames/" + t + "?session=s1", "s1", false},
      {"token followed by more path", "/" + t + "/x?session=s1", "s1", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = parse_frame_request(row.target, kToken);
    // The session is reported even when the token is wrong, so callers must rely on admitted() and
    // not on a session being present.
    EXPECT_EQ(got.session_id, row.session);
    EXPECT_EQ(got.admitted(), row.admitted);
  }
}

TEST(RequestProof, FirstBytes) {
  using enum RequestProof::Verdict;
  const std::string t(kToken);
  std::string last_byte_off = t;
  // The token ends in "a", so this keeps its length and differs in the final byte alone.
  last_byte_off.back() = 'b';
  struct Row {
    const char* name;
    std::string bytes;
    RequestProof::Verdict verdict;
  };
  // Refusal comes early only within "GET /". After that, 5 + 35 = 40 bytes stay undecided whatever
  // they hold, and the 41st settles it. "GET /?token=" is long enough with the token appended, but
  // "?token=" then stands where the token should start.
  const Row rows[] = {
      {"nothing yet", "", kUndecided},
      {"one byte", "G", kUndecided},
      {"the method and slash", "GET /", kUndecided},
      {"all but the token's last byte", "GET /" + t.substr(0, 35), kUndecided},
      // The secret is judged whole: how far a guess got is never told.
      {"a wrong token, one byte short", "GET /" + std::string(35, '0'), kUndecided},
      {"the token", "GET /" + t, kProven},
      {"the page's request line", "GET /" + t + "?session=s HTTP/1.1\r\n", kProven},
      {"a wrong token", "GET /" + std::string(36, '0'), kRefused},
      {"the token's last byte wrong", "GET /" + last_byte_off, kRefused},
      {"the token in the query", "GET /?token=" + t, kRefused},
      {"another method", "POST /", kRefused},
      {"lower case", "g", kRefused},
      {"two spaces", "GET  /", kRefused},
      {"a blank line first", "\r\nGET /" + t, kRefused},
      {"a TLS hello", "\x16\x03\x01", kRefused},
  };
  const RequestProof proof(kToken);
  // Five bytes of "GET /" plus the 36 of the token.
  EXPECT_EQ(proof.size(), 41u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(proof.judge(row.bytes), row.verdict);
  }
}

}  // namespace
}  // namespace kestrova::native_ws
