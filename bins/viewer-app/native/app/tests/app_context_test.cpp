/*
 * Checks the context that build_app_context makes from an asset table: identity, main window,
 * updater settings and the table itself. A separate table of texts drives parse_semver.
 */
#include "kestrova/app/app_context.hpp"
#include "kestrova/app/app_icon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace kestrova::app {
namespace {

TEST(AppContext, IdentityAndMainWindow) {
  const std::vector<std::uint8_t> stored{1, 2, 3};
  AppContext ctx = build_app_context(shell::AssetTable({{"/index.html", stored}}));
  EXPECT_EQ(ctx.config.product_name, "Kestrova Viewer");
  EXPECT_EQ(ctx.config.identifier, "com.kestrova.viewer");
  EXPECT_EQ(ctx.config.version, (SemVer{0, 6, 2}));
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kestrova Viewer");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(480, 360));
  EXPECT_EQ(w.start_path, "/");
  EXPECT_EQ(w.icon_rgba.size(), 4096u);
  // The table is handed over untouched.
  ASSERT_NE(ctx.assets.find("/index.html"), nullptr);
  // Comparing addresses, not contents, shows that the table still refers to the bytes of stored,
  // which must therefore outlive ctx.
  EXPECT_EQ(ctx.assets.find("/index.html")->brotli.data(), stored.data());
}

// The feed is the compiled-in conductor's, whatever conductor this launch is pointed at.
TEST(AppContext, UpdateFeedAndKeyAreCompiledIn) {
  ::setenv("KR_RUREVARAV_URL", "https://elsewhere.example", 1);
  // The variable is set during the build, so a feed taken from it would show the other host below.
  const AppContext ctx = build_app_context(shell::AssetTable());
  ::unsetenv("KR_RUREVARAV_URL");
  EXPECT_EQ(ctx.config.updater.endpoints,
            std::vector<std::string>{KR_DEFAULT_RUREVARAV_URL "/api/v1/updates/viewer/{{target}}-{{arch}}.json"});
  const std::string& key = ctx.config.updater.pubkey;
  // 152 is a multiple of four, as the length of padded Base64 must be; the next check holds the
  // characters to that alphabet.
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(AppContext, SemanticVersions) {
  // Refused texts have too few or too many parts, a leading zero, a suffix, an empty part, or a
  // number beyond 32 bits.
  const std::pair<const char*, std::optional<SemVer>> rows[] = {
      {"0.6.2", SemVer{0, 6, 2}}, {"10.0.11", SemVer{10, 0, 11}}, {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},  {"01.2.3", std::nullopt},        {"1.2.3-rc1", std::nullopt},
      {"1..3", std::nullopt},     {"", std::nullopt},              {"1.2.99999999999", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    auto v = parse_semver(text);
    // ASSERT ends the test on a mismatch, so *expected below is read only when it holds a value.
    ASSERT_EQ(v.has_value(), expected.has_value());
    if (v) {
      EXPECT_EQ(*v, *expected);
    }
  }
}

}  // namespace
}  // namespace kestrova::app
