#pragma once
// The viewer's log outputs: standard error (coloured unless NO_COLOR is set to a
// non-empty value) and viewer.log in the log folder, opened for appending and bounded on
// disk by rotation (log_file.hpp); the filter from KR_LOG, else "info". Warnings one
// source repeats are held back and counted (repeat_limiter.hpp).
//
//   auto setup = prepare_logging(process_env(), stderr);
//   install_logging(setup);  // then the first record says where the file is, or why not

#include "kestrova/app/env.hpp"
#include "kestrova/error.hpp"
#include "kestrova/log/log_filter.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr const char* kLogFilterVariable = "KR_LOG";
inline constexpr std::string_view kLogTarget = "viewer_app_lib";

// First match: Kestrova under $LOCALAPPDATA when present (even empty: then relative to the
// working folder); $XDG_STATE_HOME/Kestrova when that is an absolute path;
// $HOME/.local/state/Kestrova when HOME is present; else Kestrova under `temp_dir`.
std::filesystem::path log_folder(const EnvLookup& env, const std::filesystem::path& temp_dir);

log::LogFilter log_filter(const EnvLookup& env);
bool console_colours(const EnvLookup& env);

struct LogSetup {
  log::LogFilter filter = log::LogFilter::info();
  std::filesystem::path file_path;
  // The console, then the file when it opened.
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs;
  // The operating system's text when viewer.log did not open.
  std::optional<std::string> file_error;
};

// Chooses the filter and the folder, creates the folder and opens viewer.log. Never fails:
// an unusable folder leaves the console alone.
LogSetup prepare_logging(const EnvLookup& env, std::FILE* console);

// Installs the process-wide pipeline and writes the first record; fails only when a
// pipeline was installed before.
Result<void> install_logging(LogSetup setup);

// The first record: where the log file is, or the WARN that there is none.
void log_startup_notice(spdlog::logger& logger, const LogSetup& setup);

}  // namespace kestrova::app
