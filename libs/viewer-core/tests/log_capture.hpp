/*
 * Hooks a ring buffer sink into the shared logger for the lifetime of one object and sets the
 * level to debug, so that a test can look at the records as text. The destructor takes out that
 * sink and puts the old level back.
 */
#pragma once
// Collects the session engine's log records ("level message fields") while in scope.

#include "kestrova/viewer_core/log.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::viewer_core::testing {

class LogCapture {
 public:
  // Holds the last 1024 records; older ones are overwritten.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)) {
    // Gives lines such as "info some message", so a test can check the level as a prefix.
    sink_->set_pattern("%l %v");
    auto& l = logger();
    previous_level_ = l.level();
    l.set_level(spdlog::level::debug);
    l.sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger().sinks();
    // Matches by pointer, so the logger's other sinks stay in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger().set_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return out;
  }

  // The records that contain `part`.
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_level_ = spdlog::level::info;
};

}  // namespace kestrova::viewer_core::testing
