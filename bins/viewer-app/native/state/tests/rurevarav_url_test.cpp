/*
 * Checks which source AppData::rurevarav_url takes its value from: the environment variable, the
 * stored record or the compiled-in default. Each table row sets both sources and compares the
 * result. The fixture keeps the variable's original value and puts it back afterwards.
 */
#include "kestrova/state/app_data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova::state {
namespace {

class RurevaravUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("KR_RUREVARAV_URL")) saved_ = v;
  }
  void TearDown() override {
    // An empty saved_ means the variable was unset, so it is removed again, not set to empty text.
    saved_ ? ::setenv("KR_RUREVARAV_URL", saved_->c_str(), 1) : ::unsetenv("KR_RUREVARAV_URL");
  }
  std::optional<std::string> saved_;
};

// One AppData for every row: the variable is read again on each call.
TEST_F(RurevaravUrlTest, EnvironmentThenStoredThenDefault) {
  const std::string fallback = KR_DEFAULT_RUREVARAV_URL;
  struct Row {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> stored;
    std::string want;
  };
  const Row rows[] = {
      {"nothing set", std::nullopt, std::nullopt, fallback},
      {"stored value as stored", std::nullopt, "https://p.test/", "https://p.test/"},
      {"stored empty text", std::nullopt, "", ""},
      {"environment wins", "https://e.test", "https://p.test", "https://e.test"},
      {"environment loses every trailing /", "https://e.test/api///", "https://p.test", "https://e.test/api"},
      {"empty environment ignored", "", "https://p.test", "https://p.test"},
      {"spaces ignored", "   ", "https://p.test", "https://p.test"},
      {"ASCII white space ignored", "\t\n\v\f\r ", std::nullopt, fallback},
      {"Unicode white space ignored", "\xe3\x80\x80\xc2\xa0\xe2\x80\xa8\xc2\x85", std::nullopt, fallback},
      {"surrounding white space kept, / before it too", " https://e.test/ ", std::nullopt, " https://e.test/ "},
      {"only slashes give the empty text", "///", "https://p.test", ""},
      {"not UTF-8 ignored", "https://e.test/\xff", "https://p.test", "https://p.test"},
      {"overlong encoding ignored", "\xc0\xa0", "https://p.test", "https://p.test"},
      {"zero-width space is not white space", "\xe2\x80\x8b", std::nullopt, "\xe2\x80\x8b"},
  };
  AppData data(Persisted{}, std::nullopt);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row sets or clears both sources, so nothing carries over from the row before.
    row.env ? ::setenv("KR_RUREVARAV_URL", row.env->c_str(), 1) : ::unsetenv("KR_RUREVARAV_URL");
    data.update_persisted([&](Persisted& p) { p.rurevarav_url = row.stored; });
    EXPECT_EQ(data.rurevarav_url(), row.want);
  }
}

}  // namespace
}  // namespace kestrova::state
