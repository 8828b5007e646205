#pragma once
// viewer.log in the log folder, bounded on disk: when it reaches its size it becomes
// viewer.1.log (the older one viewer.2.log) and a new viewer.log starts, so the log never
// holds more than `max_files` files of `max_file_bytes`. Each record is flushed as written.
//
//   auto file = open_log_file(folder);   // the folder is made the owner's only (0700)
//   if (!file) ... file.error().message() is the operating system's reason

#include "kestrova/error.hpp"

#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <filesystem>
#include <memory>

namespace kestrova::app {

struct LogFileLimits {
  std::size_t max_file_bytes = 10 * 1024 * 1024;
  std::size_t max_files = 3;
};

// Creates the folder when missing and tightens an existing one of ours to 0700; refuses a
// folder that is a link or belongs to another user, and a log file that is a link. The
// files are created readable by their owner only.
Result<std::shared_ptr<spdlog::sinks::sink>> open_log_file(const std::filesystem::path& folder,
                                                           LogFileLimits limits = {});

}  // namespace kestrova::app
