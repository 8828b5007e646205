#pragma once
// Captures log records as "level target message" lines while it lives, by standing in
// for the default logger.

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova::state::testing {

class CaptureSink;

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace kestrova::state::testing
