/*
 * Puts one sink in front of the real outputs and makes it the sink of spdlog's default logger. A
 * record meets the filter first; a warning or error that passes then goes to the repeat limiter,
 * while lower levels go straight to the outputs. Counts taken from the limiter are written to the
 * outputs directly, since their records have passed the filter already and must not be counted
 * again. Callers and the flusher thread may come in at the same time: the limiter locks for
 * itself, and the outputs have to do so too.
 */
#include "kestrova/log/pipeline.hpp"

#include "kestrova/log/level_map.hpp"
#include "kestrova/log/repeat_limiter.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace kestrova::log {

namespace {

// The level, right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // "WARN" has four characters and gets one space; "ERROR" fills the column.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = display(from_spdlog(msg.level));
    for (std::size_t i = name.size(); i < 5; ++i) dest.push_back(' ');
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

class FilterSink final : public spdlog::sinks::sink {
 public:
  FilterSink(LogFilter filter, std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs, PipelineClock clock)
      : filter_(std::move(filter)), outputs_(std::move(outputs)), clock_(std::move(clock)) {}
  // What is still held back is written when the pipeline goes, at the latest.
  ~FilterSink() override {
    // An exception leaving a destructor would end the process. The members are still alive here,
    // so the outputs can take the last counts.
    try {
      write_held(repeats_.close_windows(RepeatLimiter::kEndOfTime));
    } catch (const std::exception&) {
      // An output that fails now has no one left to tell.
    }
  }

  void log(const spdlog::details::log_msg& msg) override {
    const auto now = clock_();
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const bool enabled = filter_.enabled(target, from_spdlog(msg.level));
    if (!enabled || msg.level < spdlog::level::warn) {
      // Any record lets a closed window's count out before it.
      write_held(repeats_.close_windows(now));
      if (enabled) write(msg);
      return;
    }
    const std::string_view text(msg.payload.data(), msg.payload.size());
    auto verdict = repeats_.admit(from_spdlog(msg.level), target, text, now);
    // The old window's count goes out before the record that may open the next one.
    write_held(verdict.closed);
    if (verdict.write) write(msg);
  }
  // Called now and then (install_pipeline), so a count waits no longer than that.
  void flush() override {
    write_held(repeats_.close_windows(clock_()));
    for (const auto& out : outputs_) out->flush();
  }
  void set_pattern(const std::string& pattern) override {
    for (const auto& out : outputs_) out->set_pattern(pattern);
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    // A formatter has one owner, so each output gets its own copy.
    for (const auto& out : outputs_) out->set_formatter(formatter->clone());
  }

 private:
  void write(const spdlog::details::log_msg& msg) {
    for (const auto& out : outputs_) out->log(msg);
  }
  void write_held(const std::vector<RepeatLimiter::Held>& held) {
    for (const auto& h : held) {
      // The record takes the current system time, so the line is stamped when the count is
      // written, not when the repeats came.
      write(spdlog::details::log_msg(spdlog::source_loc{}, spdlog::string_view_t(h.target.data(), h.target.size()),
                                     to_spdlog(h.level), spdlog::string_view_t(h.text.data(), h.text.size())));
    }
  }

  const LogFilter filter_;
  RepeatLimiter repeats_;
  const std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs_;
  const PipelineClock clock_;
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return formatter;
}

std::shared_ptr<spdlog::sinks::sink> make_filtered_sink(LogFilter filter,
                                                        std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs,
                                                        PipelineClock clock) {
  for (const auto& out : outputs) out->set_formatter(make_formatter());
  return std::make_shared<FilterSink>(std::move(filter), std::move(outputs), std::move(clock));
}

Result<void> install_pipeline(LogFilter filter, std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs) {
  static std::atomic<bool> installed{false};
  // exchange() sets the flag and reads the old value in one step, so of two callers at once just
  // one goes on.
  if (installed.exchange(true)) return Error("a log pipeline is installed already");
  // Read before the filter is moved into the sink.
  const Level most = filter.most_verbose();
  auto logger = std::make_shared<spdlog::logger>(std::string(kPlainTarget),
                                                 make_filtered_sink(std::move(filter), std::move(outputs)));
  // With the logger at the most verbose level a target needs, log::write can drop a record before
  // formatting it, and none that the filter wants is lost.
  logger->set_level(to_spdlog(most));
  spdlog::set_default_logger(std::move(logger));
  // spdlog's own flusher thread; it is stopped and joined when spdlog's registry goes.
  spdlog::flush_every(kHeldCountInterval);
  return {};
}

}  // namespace kestrova::log
