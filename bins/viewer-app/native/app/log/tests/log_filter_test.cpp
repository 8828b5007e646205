/*
 * Checks directive parsing and level lookup with a table: each row gives a filter text and either
 * probes or nullopt for a text that must be refused. The loop parses the row's text once and then
 * asks the filter about each probed target. Since a probe names the threshold, it fixes both what
 * passes and, except at Trace, that Trace is blocked.
 */
#include "kestrova/log/log_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrova::log {
namespace {

TEST(LogFilter, Directives) {
  struct Probe {
    const char* target;
    Level level;  // the least severe level that passes; Off: nothing passes
  };
  struct Row {
    const char* name;
    const char* text;
    std::optional<std::vector<Probe>> probes;  // nullopt: does not parse
  };
  const Row rows[] = {
      {"bare level", "debug", {{{"viewer_app_lib", Level::Debug}, {"x", Level::Debug}}}},
      {"letter case", "WARN", {{{"x", Level::Warn}}}},
      {"target only", "viewer_app_lib=warn",
       {{{"viewer_app_lib", Level::Warn}, {"viewer_app_lib::state", Level::Warn}, {"kestrova", Level::Off}}}},
      {"prefix needs a module boundary", "viewer=debug", {{{"viewer", Level::Debug}, {"viewer_app_lib", Level::Off}}}},
      {"most specific wins", "info,viewer_app_lib=warn,viewer_app_lib::state=trace",
       {{{"viewer_app_lib::state", Level::Trace},
         {"viewer_app_lib::state::x", Level::Trace},
         {"viewer_app_lib", Level::Warn},
         {"clipboard_diag", Level::Info}}}},
      {"target without level", "clipboard_diag", std::nullopt},
      {"off", "off,clipboard_diag=info", {{{"x", Level::Off}, {"clipboard_diag", Level::Info}}}},
      {"spaces and empty items", " info , , x=error ", {{{"y", Level::Info}, {"x", Level::Error}}}},
      {"empty", "", std::nullopt},
      {"only commas", ",,", std::nullopt},
      {"unknown level", "loud", std::nullopt},
      {"unknown target level", "x=loud", std::nullopt},
      {"empty target", "=info", std::nullopt},
      {"span syntax", "x[span]=info", std::nullopt},
      {"one bad item spoils all", "info,x=?", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto filter = LogFilter::parse(row.text);
    // Stops the test on a mismatch, so the probes are read below just when both sides hold a
    // value.
    ASSERT_EQ(filter.has_value(), row.probes.has_value());
    if (!filter) continue;
    for (const Probe& p : *row.probes) {
      SCOPED_TRACE(p.target);
      EXPECT_EQ(filter->level_for(p.target), p.level);
      if (p.level != Level::Off) {
        EXPECT_TRUE(filter->enabled(p.target, p.level));
        // Error is the most severe level below Off, so it passes at every other threshold.
        EXPECT_TRUE(filter->enabled(p.target, Level::Error));
      }
      // Trace is the lowest level, so it passes only where it is itself the threshold.
      if (p.level != Level::Trace) {
        EXPECT_FALSE(filter->enabled(p.target, Level::Trace));
      }
    }
  }
}

TEST(LogFilter, MostVerboseLevel) {
  EXPECT_EQ(LogFilter::info().most_verbose(), Level::Info);
  // The lower of Warn and Debug is Debug, though just one target has it.
  EXPECT_EQ(LogFilter::parse("warn,a=debug")->most_verbose(), Level::Debug);
  EXPECT_EQ(LogFilter::parse("off")->most_verbose(), Level::Off);
}

}  // namespace
}  // namespace kestrova::log
