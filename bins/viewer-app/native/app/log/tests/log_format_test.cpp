/*
 * Checks the text of a record at two stages: the message with its fields, and the whole line as an
 * output receives it. The first test calls with_fields directly. The second sends records through
 * log::write and plain spdlog, both of which use the default logger, into a string stream behind
 * the filter sink.
 */
#include "kestrova/log/log.hpp"
#include "kestrova/log/pipeline.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <sstream>

namespace kestrova::log {
namespace {

TEST(LogFormat, FieldsAreQuotedOnlyWhenNeeded) {
  struct Row {
    const char* name;
    Field field;
    const char* expected;
  };
  const Row rows[] = {
      {"plain", {"path", "/tmp/Kestrova/viewer.log"}, "m path=/tmp/Kestrova/viewer.log"},
      {"spaces", {"error", "Permission denied"}, "m error=\"Permission denied\""},
      {"empty", {"error", ""}, "m error=\"\""},
      {"quotes and newline", {"msg", "a\"b\nc\\"}, "m msg=\"a\\\"b\\nc\\\\\""},
      {"control", {"x", std::string("a\x01")}, "m x=\"a\\x01\""},
      {"number", {"elapsed_ms", 42}, "m elapsed_ms=42"},
      {"bool", {"ok", true}, "m ok=true"},
      {"error chain keeps the outermost", {"error", Error("denied").context("read /x")}, "m error=\"read /x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(with_fields("m", {row.field}), row.expected);
  }
  EXPECT_EQ(with_fields("two", {{"a", "1"}, {"b", "2"}}), "two a=1 b=2");
}

// The record layout: UTC time with six fractional digits, the level in five columns,
// the target, the message and its fields; filtered by target.
TEST(LogFormat, RecordLayoutAndFilter) {
  std::ostringstream out;
  auto stream = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto filtered = make_filtered_sink(*LogFilter::parse("info,noisy=error"), {stream});
  spdlog::logger logger("kestrova", filtered);
  // The logger lets all levels in, so what is missing from the output was held back by the filter.
  logger.set_level(spdlog::level::trace);
  // The copy shares the filter sink with the local logger.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(logger));

  info("viewer_app_lib", "viewer tracing also writes to file", {{"path", "/l/viewer.log"}});
  warn("noisy", "dropped");
  error("noisy", "kept", {{"error", "x y"}});
  debug("viewer_app_lib", "too verbose");
  spdlog::info("plain record");

  // Line breaks inside the raw string are part of the pattern. The two spaces before INFO are the
  // separator and the padding to five columns.
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO viewer_app_lib: viewer tracing also writes to file path=/l/viewer\.log
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR noisy: kept error="x y"
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO kestrova: plain record
)");
  // regex_match must cover the whole output, so a stray line from the two filtered records would
  // fail it.
  EXPECT_TRUE(std::regex_match(out.str(), line)) << out.str();
}

}  // namespace
}  // namespace kestrova::log
