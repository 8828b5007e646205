/*
 * Pins down which conductor URLs are refused as insecure: refuse_insecure_url yields a message for
 * plain http to a host that is not loopback, and nothing otherwise.
 */
#include "kestrova/rurevarav/url_policy.hpp"

#include <gtest/gtest.h>

namespace kestrova::rurevarav {
namespace {

TEST(UrlPolicy, PlainHttpOnlyReachesThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The host must be cut out exactly: user info before an @ is skipped, but an @ after the path's
  // slash is not a host separator, and a loopback name used as a mere prefix does not count.
  const Case cases[] = {
      {"https://rurevarav.example.com", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.9.9", true},
      {"HTTP://LocalHost:1/api", true},
      {"http://[::1]:8080/", true},
      {"http://user:pw@127.0.0.1:1", true},
      {"http://rurevarav.example.com", false},
      {"http://192.168.1.10:8080", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://evil.example/@127.0.0.1", false},
      {"http://localhost.evil.example", false},
      {"http://[::2]:80", false},
      {"ftp://example.com", true},  // not ours to judge: the transport refuses it
  };
  for (const auto& c : cases) {
    auto refused = refuse_insecure_url(c.url);
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.url;
    if (refused) {
      EXPECT_EQ(*refused, std::string("conductor URL must use https (http only for a loopback host): ") + c.url);
    }
  }
}

}  // namespace
}  // namespace kestrova::rurevarav
