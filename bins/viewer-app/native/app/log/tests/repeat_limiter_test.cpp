/*
 * Tests the limiter first on its own and then behind the filter sink. The direct tests pass the
 * time as an argument, mostly through tables of steps that run() plays in order on one limiter, so
 * a step can depend on those before it. The pipeline tests send records through the default logger
 * and compare the lines in a string stream, with a clock that moves when the test changes it.
 */
#include "kestrova/log/log.hpp"
#include "kestrova/log/pipeline.hpp"
#include "kestrova/log/repeat_limiter.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <sstream>

namespace kestrova::log {
namespace {

using namespace std::chrono_literals;
using Held = RepeatLimiter::Held;

// Base for the offsets below; a fixed point keeps the results independent of the running clock.
const auto t0 = RepeatLimiter::Clock::time_point{} + 1h;

// Rows four and five hold an '=' that is no field: one has no space before its name, the other no
// name before the sign.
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

// One step: a record offered at `at` (or, without a text, a look for closed windows),
// whether it is written, and the counts that come out first.
struct Step {
  std::chrono::seconds at;
  std::string_view target;
  std::optional<std::string_view> text;
  bool write = false;
  std::vector<Held> closed{};
  Level level = Level::Warn;
};

void run(RepeatLimiter& limiter, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.at.count() << "s " << step.target << " " << step.text.value_or("(close)"));
    if (!step.text) {
      EXPECT_EQ(limiter.close_windows(t0 + step.at), step.closed);
      continue;
    }
    const auto v = limiter.admit(step.level, step.target, *step.text, t0 + step.at);
    EXPECT_EQ(v.write, step.write);
    EXPECT_EQ(v.closed, step.closed);
  }
}

TEST(RepeatLimiter, EachDistinctRecordOnceAndItsCountWhenTheWindowCloses) {
  RepeatLimiter limiter(10s);
  // The first "refused" window of native_ws runs from 0 to 10 s and holds the repeats at 0 and 9
  // s. The second starts at 10 s and ends at 20 s, but its count waits for the next call, at 40 s.
  // The window opened at 40 s has no repeats, so the step at 60 s brings out nothing.
  run(limiter,
      {
          {0s, "native_ws", "refused", true},
          {0s, "native_ws", "refused", false},
          {1s, "native_ws", "handshake failed", true},  // another message
          {2s, "session", "refused", true},             // another target
          // Two sessions failing differently: both are written.
          {3s, "session", "viewer session failed error=A", true},
          {4s, "session", "viewer session failed error=B", true},
          {5s, "session", "viewer session failed error=A", false},
          {9s, "native_ws", "refused", false},
          {9s, "native_ws", std::nullopt, false, {}},
          // The window of "refused" closed at 10 s: its count, with nothing else.
          {10s, "native_ws", std::nullopt, false, {{Level::Warn, "native_ws", "refused suppressed=2"}}},
          {10s, "native_ws", "refused", true},
          {11s, "native_ws", "refused", false},
          // A record lets out the counts of windows closed before it.
          {13s, "other", "first", true, {{Level::Warn, "session", "viewer session failed error=A suppressed=1"}}},
          {40s, "native_ws", "refused", true, {{Level::Warn, "native_ws", "refused suppressed=1"}}},
          {60s, "native_ws", "refused", true},
      });
}

// The same text at another level is another record: an ERROR is never counted under a
// WARN, and each count comes out at its own level.
TEST(RepeatLimiter, LevelsAreCountedApart) {
  RepeatLimiter limiter(10s);
  // The windows run from 0 to 10 s and from 1 to 11 s, so both are closed at 11 s. The WARN count
  // comes first because the limiter's keys begin with the level digit.
  run(limiter, {
                   {0s, "relay", "relay lost error=timeout", true, {}, Level::Warn},
                   {1s, "relay", "relay lost error=timeout", true, {}, Level::Error},
                   {2s, "relay", "relay lost error=timeout", false, {}, Level::Error},
                   {3s, "relay", "relay lost error=timeout", false, {}, Level::Warn},
                   {3s, "relay", "relay lost error=timeout", false, {}, Level::Warn},
                   {11s, "relay", std::nullopt, false,
                    {{Level::Warn, "relay", "relay lost error=timeout suppressed=2"},
                     {Level::Error, "relay", "relay lost error=timeout suppressed=1"}}},
               });
}

TEST(RepeatLimiter, AFloodOfChangingFieldsIsCountedAsOne) {
  RepeatLimiter limiter(10s);
  std::vector<Step> steps;
  for (std::size_t i = 0; i < RepeatLimiter::kMaxVariants + 5; ++i) {
    // The empty text is replaced below; with a limit of 8, the first 8 of 13 records are expected
    // to be written.
    steps.push_back({1s, "native_ws", "", i < RepeatLimiter::kMaxVariants});
  }
  // The steps hold views of these strings. The views are taken after the vector has its full size,
  // as growth could move the strings and leave the views dangling.
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < steps.size(); ++i) texts.push_back("rejected peer=10.0.0." + std::to_string(i));
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].text = texts[i];
  steps.push_back({2s, "native_ws", texts[0], false});
  // The window began at 1 s. Records 8 to 12 found no room, which makes 5, and the counts of
  // stored texts come before that sum.
  steps.push_back({11s, "native_ws", std::nullopt, false,
                   {{Level::Warn, "native_ws", texts[0] + " suppressed=1"},
                    {Level::Warn, "native_ws", "rejected suppressed_variants=5"}}});
  run(limiter, steps);
}

TEST(RepeatLimiter, ManySourcesNeverHideANewOne) {
  RepeatLimiter limiter(10s);
  // The first 256 messages fill the table; the last 10 find it full and still pass.
  for (std::size_t i = 0; i < RepeatLimiter::kMaxSources + 10; ++i) {
    EXPECT_TRUE(limiter.admit(Level::Warn, "t", "m" + std::to_string(i), t0).write) << i;
  }
  EXPECT_FALSE(limiter.admit(Level::Warn, "t", "m0", t0 + 1s).write);
}

// The pipeline around an output that keeps its text, on a clock the test moves.
class Pipeline {
 public:
  Pipeline() {
    auto stream = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    // The clock reads this object's now through the captured pointer, so the object must outlive
    // the sink's use of it.
    sink_ = make_filtered_sink(LogFilter::info(), {stream}, [this] { return now; });
    logger_ = std::make_shared<spdlog::logger>("kestrova", sink_);
    logger_->set_level(spdlog::level::trace);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger_);
  }
  ~Pipeline() { spdlog::set_default_logger(previous_); }

  // The output so far without time stamps, one record a line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    // Cuts after the 'Z' and the space that follows it, which leaves the padding of the level: "
    // WARN" keeps its leading space.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find('Z') + 2));
    return out;
  }
  spdlog::sinks::sink& sink() { return *sink_; }
  // As the end of the process does.
  void close() {
    // These steps let go of the sink one holder at a time; its destructor, which writes the
    // remaining counts, runs when the last holder is gone.
    spdlog::set_default_logger(previous_);
    logger_.reset();
    sink_.reset();
  }

  RepeatLimiter::Clock::time_point now = t0;

 private:
  // Declared before the sink and so destroyed after it, since the sink may still write to the
  // stream as it goes.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(RepeatLimiterPipeline, AnotherSessionsErrorIsWrittenAndTheCountComesAtTheEnd) {
  Pipeline p;
  warn("session", "viewer session failed", {{"error", "relay error: refused"}});
  warn("session", "viewer session failed", {{"error", "wrong password"}});
  // With the same record written above, these three are all repeats. The clock stands still, so it
  // is close() that brings out the count.
  for (int i = 0; i < 3; ++i) warn("session", "viewer session failed", {{"error", "relay error: refused"}});
  p.close();
  EXPECT_EQ(p.lines(), (std::vector<std::string>{
                           " WARN session: viewer session failed error=\"relay error: refused\"",
                           " WARN session: viewer session failed error=\"wrong password\"",
                           " WARN session: viewer session failed error=\"relay error: refused\" suppressed=3",
                       }));
}

TEST(RepeatLimiterPipeline, TheCountIsWrittenWhenTheWindowCloses) {
  Pipeline p;
  error("native_ws", "native ws: bind failed", {{"error", "in use"}});
  error("native_ws", "native ws: bind failed", {{"error", "in use"}});
  p.now += 9s;
  info("native_ws", "still within the window");
  p.now += 1s;
  info("native_ws", "the window has closed");  // any record lets the count out first
  // Opens a second window, from 10 to 20 s; the repeat at 15 s is counted in it.
  error("native_ws", "native ws: bind failed", {{"error", "in use"}});
  p.now += 5s;
  error("native_ws", "native ws: bind failed", {{"error", "in use"}});
  // The clock reaches 20 s, the end of that window, so flush() writes its count with no new
  // record.
  p.now += 5s;
  p.sink().flush();  // as the pipeline's flusher does every second
  const std::vector<std::string> expected = {
      "ERROR native_ws: native ws: bind failed error=\"in use\"",
      " INFO native_ws: still within the window",
      "ERROR native_ws: native ws: bind failed error=\"in use\" suppressed=1",
      " INFO native_ws: the window has closed",
      "ERROR native_ws: native ws: bind failed error=\"in use\"",
      "ERROR native_ws: native ws: bind failed error=\"in use\" suppressed=1",
  };
  EXPECT_EQ(p.lines(), expected);
  // Both windows have been closed and erased, so the sink's destructor finds no count.
  p.close();
  EXPECT_EQ(p.lines(), expected) << "nothing is left to write at the end";
}

// A flood of one warning with changing fields writes a handful of lines and one count,
// while records below WARN all pass.
TEST(RepeatLimiterPipeline, AFloodOfOneWarningWritesAHandfulOfLines) {
  Pipeline p;
  // The clock does not move, so all 100,000 records fall into one window.
  for (int i = 0; i < 100'000; ++i) {
    warn("native_ws", "native ws: rejected connection", {{"peer", "127.0.0.1:" + std::to_string(i)}});
  }
  for (int i = 0; i < 3; ++i) info("native_ws", "native ws: client connected");
  p.close();
  const auto lines = p.lines();
  // 8 stored warnings, 3 INFO lines and 1 count make 12 lines; the count stands for the other
  // 99,992 warnings.
  ASSERT_EQ(lines.size(), RepeatLimiter::kMaxVariants + 3 + 1);
  EXPECT_EQ(lines.front(), " WARN native_ws: native ws: rejected connection peer=127.0.0.1:0");
  EXPECT_EQ(lines[RepeatLimiter::kMaxVariants], " INFO native_ws: native ws: client connected");
  EXPECT_EQ(lines.back(), " WARN native_ws: native ws: rejected connection suppressed_variants=" +
                              std::to_string(100'000 - RepeatLimiter::kMaxVariants));
}

}  // namespace
}  // namespace kestrova::log
