#include "kestrova/log/log.hpp"
#include "kestrova/log/pipeline.hpp"
#include "kestrova/log/repeat_limiter.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace kestrova::log {
namespace {

using namespace std::chrono_literals;

TEST(RepeatLimiter, FixedMessageIsTheTextBeforeTheFirstField) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"native ws: handshake failed error=\"end of stream\"", "native ws: handshake failed"},
      {"plain message", "plain message"},
      {"two a=1 b=2", "two"},
      {"a=b at the start", "a=b at the start"},
      {"ratio 1 = 2 stays", "ratio 1 = 2 stays"},
      {"", ""},
  };
  for (const auto& [text, fixed] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RepeatLimiter::fixed_message(text), fixed);
  }
}

TEST(RepeatLimiter, OneLineThenTheCountAfterTheWindow) {
  RepeatLimiter limiter(10s);
  const auto t0 = RepeatLimiter::Clock::time_point{} + 1h;
  struct Step {
    std::chrono::seconds at;
    std::string_view target;
    std::string_view message;
    bool write;
    std::uint64_t suppressed;
  };
  const Step steps[] = {
      {0s, "native_ws", "refused", true, 0},
      {0s, "native_ws", "refused", false, 0},
      {9s, "native_ws", "refused", false, 0},
      {1s, "native_ws", "handshake failed", true, 0},  // another message is another source
      {2s, "session", "refused", true, 0},             // so is another target
      {10s, "native_ws", "refused", true, 2},
      {11s, "native_ws", "refused", false, 0},
      {40s, "native_ws", "refused", true, 1},
      {60s, "native_ws", "refused", true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.at.count() << "s " << step.target << " " << step.message);
    const auto v = limiter.admit(step.target, step.message, t0 + step.at);
    EXPECT_EQ(v.write, step.write);
    EXPECT_EQ(v.suppressed, step.suppressed);
  }
}

TEST(RepeatLimiter, ManySourcesNeverHideANewOne) {
  RepeatLimiter limiter(10s);
  const auto t0 = RepeatLimiter::Clock::time_point{} + 1h;
  for (std::size_t i = 0; i < RepeatLimiter::kMaxSources + 10; ++i) {
    EXPECT_TRUE(limiter.admit("t", "m" + std::to_string(i), t0).write) << i;
  }
  EXPECT_FALSE(limiter.admit("t", "m0", t0 + 1s).write);
}

// Through the pipeline: a flood of one warning with changing fields writes one line,
// while records below WARN all pass.
TEST(RepeatLimiter, AFloodOfOneWarningWritesAHandfulOfLines) {
  std::ostringstream out;
  auto stream = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto logger = std::make_shared<spdlog::logger>("kestrova", make_filtered_sink(LogFilter::info(), {stream}));
  logger->set_level(spdlog::level::trace);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  for (int i = 0; i < 100'000; ++i) {
    warn("native_ws", "native ws: rejected connection", {{"peer", "127.0.0.1:" + std::to_string(i)}});
  }
  for (int i = 0; i < 3; ++i) info("native_ws", "native ws: client connected");
  spdlog::set_default_logger(previous);

  const std::string text = out.str();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Unless the loop outlasts the window, the warning is written once.
  EXPECT_LE(lines, 3u + 5u) << text;
  EXPECT_NE(text.find("WARN native_ws: native ws: rejected connection peer=127.0.0.1:0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO native_ws: native ws: client connected"), std::string::npos);
  std::size_t infos = 0;
  for (std::size_t at = text.find("client connected"); at != std::string::npos; at = text.find("client connected", at + 1))
    ++infos;
  EXPECT_EQ(infos, 3u);
}

}  // namespace
}  // namespace kestrova::log
