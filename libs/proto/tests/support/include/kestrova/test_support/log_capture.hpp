#pragma once
// Captures log records as formatted lines (no line ending) while it lives, by standing in
// for the default logger.

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova::test_support {

class CaptureSink;

class LogCapture {
 public:
  // `pattern` is an spdlog pattern, e.g. "%l %n %v".
  explicit LogCapture(const std::string& pattern);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace kestrova::test_support
