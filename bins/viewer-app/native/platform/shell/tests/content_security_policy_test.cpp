// The locked-down page: inline-script hashes found at embed time, the origin rules for
// navigation and outside addresses, and the policy text built from them.

#include "kestrova/shell/content_security_policy.hpp"
#include "kestrova/shell/inline_scripts.hpp"
#include "kestrova/shell/page_origin.hpp"

#include <gtest/gtest.h>

namespace kestrova::shell {
namespace {

TEST(InlineScripts, OnlyScriptsWithoutSourceAreFound) {
  // The tag name counts in any letter case, but "scripts" is another tag. A src with spaces or a
  // line break around it is still a source, while data-src is not. The escaped tag in the
  // paragraph is only text.
  const std::string html = R"(<!doctype html><html><head>
<script type="module" src="/app.js"></script>
<SCRIPT>one()</SCRIPT>
<script data-src="x">two()</script>
<scripts>not a script</scripts>
<script
  src = "/b.js" ></script>
<script type="module">
  three()
</script>
</head><body><p>&lt;script&gt;</p><script>)";
  // Line breaks and indentation stay in the result, because a browser hashes the text between the
  // tags exactly as it stands.
  const std::vector<std::string_view> expected{"one()", "two()", "\n  three()\n"};
  EXPECT_EQ(inline_scripts(html), expected);  // an unclosed script at the end is no script
}

TEST(InlineScripts, HashSourcesAreSha256OfTheExactText) {
  // Known answers of SHA-256 (FIPS 180-2 examples), in base64.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The single quotes are part of the source, so the result can go into the policy unchanged.
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PageOrigin, OriginsOfUrls) {
  // Scheme and host are put in lower case, user and password are dropped, and a port is kept. The
  // host is taken whole, so "localhost.evil.test" does not pass for "localhost". An address
  // without a host has no origin, which is given as an empty text.
  const struct {
    const char* url;
    const char* origin;
  } rows[] = {
      {"kestrova://localhost/", "kestrova://localhost"},
      {"KESTROVA://LocalHost/app?x#y", "kestrova://localhost"},
      {"kestrova://localhost.evil.test/", "kestrova://localhost.evil.test"},
      {"https://user:pw@conductor.test:8443/api", "https://conductor.test:8443"},
      {"https://conductor.test", "https://conductor.test"},
      {"mailto:a@b.test", ""},
      {"about:blank", ""},
      {"/relative", ""},
      {"https:///nohost", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(url_origin(row.url), row.origin);
  }
}

TEST(PageOrigin, NavigationStaysOnOurPage) {
  // Our own origin is allowed without a user gesture. Web, mail and telephone addresses go outside
  // only with one; other schemes are refused even then. Our scheme with another host is not our
  // page, and "http:relative" is refused because it names no host.
  const struct {
    const char* url;
    bool gesture;
    NavigationVerdict verdict;
  } rows[] = {
      {"kestrova://localhost/sessions", false, NavigationVerdict::Allow},
      {"https://example.test/terms", true, NavigationVerdict::OpenOutside},
      {"HTTP://example.test/", true, NavigationVerdict::OpenOutside},
      {"mailto:support@example.test", true, NavigationVerdict::OpenOutside},
      {"tel:+4100000000", true, NavigationVerdict::OpenOutside},
      // A script alone opens nothing outside.
      {"https://example.test/terms", false, NavigationVerdict::Refuse},
      {"file:///etc/passwd", true, NavigationVerdict::Refuse},
      {"javascript:alert(1)", true, NavigationVerdict::Refuse},
      {"custom-scheme://x", true, NavigationVerdict::Refuse},
      {"data:text/html,hi", true, NavigationVerdict::Refuse},
      {"about:blank", false, NavigationVerdict::Refuse},
      {"kestrova://other/", false, NavigationVerdict::Refuse},
      {"http:relative", true, NavigationVerdict::Refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(judge_navigation(row.url, row.gesture), row.verdict);
  }
}

TEST(ContentSecurityPolicy, ScriptsOnlyOursAndConnectionsOnlyToTheConductor) {
  // The first address is cut down to its origin, so "/api/v1" does not reach the policy. The
  // second has no origin and is left out without failing the call.
  const std::string policy = content_security_policy(
      {.inline_script_hashes = {"'sha256-AAA='", "'sha256-BBB='"},
       .connect_urls = {"https://conductor.example.test:8443/api/v1", "not a url"}});
  // The whole text is compared, so an added source or a changed order fails the test. The hashes
  // follow the fixed script sources in the order they were given.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self' blob:; worker-src 'self' blob:; "
            "connect-src 'self' https://conductor.example.test:8443 ws://127.0.0.1:*; object-src 'none'; "
            "frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'");
}

}  // namespace
}  // namespace kestrova::shell
