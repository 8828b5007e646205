#pragma once
// viewer.log in the log folder, bounded on disk by rotation (rotating_log_file.hpp).
//
//   auto file = open_log_file(folder);   // the folder is made the owner's only (0700)
//   if (!file) ... file.error().message() is the operating system's reason

#include "kestrova/app/rotating_log_file.hpp"
#include "kestrova/error.hpp"

#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace kestrova::app {

// Opens for appending and creates a missing file readable by its owner only; refuses a
// link and anything but a regular file.
Result<int> open_log_file_for_appending(const std::filesystem::path& path);

// Where the file is opened and where its own failures are told; tests replace them.
struct LogFileIo {
  LogFileOpener opener = open_log_file_for_appending;
  std::FILE* complaints = stderr;
  LogFileClock clock = std::chrono::steady_clock::now;
};

// Creates the folder when missing and tightens an existing one of ours to 0700; refuses a
// folder that is a link or belongs to another user.
Result<std::shared_ptr<spdlog::sinks::sink>> open_log_file(const std::filesystem::path& folder,
                                                           LogFileLimits limits = {}, LogFileIo io = {});

}  // namespace kestrova::app
