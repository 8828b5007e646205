#pragma once
// A log output that appends whole records to one open file, never truncating it.

#include "kestrova/error.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kestrova::app {

class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the file when missing (mode 0666 before the umask). The error names the
  // operating system's reason.
  static Result<std::shared_ptr<AppendFileSink>> open(const std::filesystem::path& path);
  ~AppendFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  explicit AppendFileSink(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace kestrova::app
