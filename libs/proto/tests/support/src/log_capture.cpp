/*
 * Swaps spdlog's process-wide default logger for one that writes into an in-memory sink, and puts
 * the earlier one back on destruction. Overlapping captures must therefore end in reverse order of
 * creation.
 */
#include "kestrova/test_support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace kestrova::test_support {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already held, so locking it here would deadlock; lines() and
  // clear() lock it themselves.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture(const std::string& pattern)
    : sink_(std::make_shared<CaptureSink>()), previous_(spdlog::default_logger()) {
  sink_->set_pattern(pattern);
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  // A new spdlog logger starts at info, which would drop debug and trace records before they reach
  // the sink.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

void LogCapture::clear() { sink_->clear(); }

}  // namespace kestrova::test_support
