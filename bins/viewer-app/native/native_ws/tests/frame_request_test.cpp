#include "kestrova/native_ws/frame_request.hpp"

#include <gtest/gtest.h>

namespace kestrova::native_ws {
namespace {

constexpr std::string_view kToken = "6f1c1a52-3c2b-4f3e-9a57-0d1f2e3c4b5a";

TEST(FrameRequest, QueryRules) {
  const std::string t(kToken);
  struct Row {
    const char* name;
    std::string target;
    std::string session;
    bool admitted;
  };
  const Row rows[] = {
      {"session then token", "/?session=s1&token=" + t, "s1", true},
      {"token then session, any path", "/frames/x?token=" + t + "&session=s1", "s1", true},
      {"last token wins (right then wrong)", "/?session=s1&token=" + t + "&token=nope", "s1", false},
      {"last token wins (wrong then right)", "/?token=nope&session=s1&token=" + t, "s1", true},
      {"last session wins, empty", "/?token=" + t + "&session=a&session=", "", false},
      {"value keeps further =", "/?token=" + t + "&session=a=b", "a=b", true},
      {"bare session word is skipped", "/?token=" + t + "&session", "", false},
      {"key is case-sensitive", "/?Token=" + t + "&session=s1", "s1", false},
      {"no percent-decoding", "/?token=" + t + "&session=a%20b+c", "a%20b+c", true},
      {"no query", "/", "", false},
      {"empty query", "/?", "", false},
      {"token with a prefix of the right one", "/?session=s1&token=" + t.substr(0, 10), "s1", false},
      {"token with a suffix", "/?session=s1&token=" + t + "x", "s1", false},
      {"unknown keys ignored", "/?a=1&token=" + t + "&&b&session=s1&c=", "s1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = parse_frame_request(row.target, kToken);
    EXPECT_EQ(got.session_id, row.session);
    EXPECT_EQ(got.admitted(), row.admitted);
  }
}

}  // namespace
}  // namespace kestrova::native_ws
