/*
 * Chooses the log filter, the console output and the log folder from the environment, then
 * installs them as one pipeline. Preparing never fails: a file that cannot be opened leaves its
 * reason in the setup and the console as the only output. Installing can fail, and once it
 * succeeds a notice tells where the log file is or why there is none.
 */
#include "kestrova/app/log_setup.hpp"

#include "kestrova/app/log_file.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/log/pipeline.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <system_error>

namespace kestrova::app {

namespace fs = std::filesystem;

// The first usable variable wins. A relative XDG_STATE_HOME such as "state" is skipped, since it
// would depend on the working directory, and HOME is tried next.
fs::path log_folder(const EnvLookup& env, const fs::path& temp_dir) {
  if (auto local = env("LOCALAPPDATA")) return fs::path(*local) / "Kestrova";
  if (auto state = env("XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
    return fs::path(*state) / "Kestrova";
  if (auto home = env("HOME")) return fs::path(*home) / ".local" / "state" / "Kestrova";
  return temp_dir / "Kestrova";
}

// Text that does not parse is treated like an unset variable: info level.
log::LogFilter log_filter(const EnvLookup& env) {
  if (auto text = env(kLogFilterVariable)) {
    if (auto filter = log::LogFilter::parse(*text)) return *filter;
  }
  return log::LogFilter::info();
}

bool console_colours(const EnvLookup& env) {
  auto no_color = env("NO_COLOR");
  // An empty NO_COLOR counts as unset, so colours stay on.
  return !no_color || no_color->empty();
}

LogSetup prepare_logging(const EnvLookup& env, std::FILE* console) {
  LogSetup setup;
  setup.filter = log_filter(env);

  using ConsoleSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  setup.outputs.push_back(std::make_shared<ConsoleSink>(
      console, console_colours(env) ? spdlog::color_mode::always : spdlog::color_mode::never));

  std::error_code ignored;
  // On error this overload returns an empty path instead of throwing, hence the /tmp fallback
  // below.
  const fs::path temp = fs::temp_directory_path(ignored);
  const fs::path folder = log_folder(env, temp.empty() ? fs::path("/tmp") : temp);
  // Only the owner may list or enter our own folder; the parents keep the usual modes.
  setup.file_path = folder / "viewer.log";
  if (auto file = open_log_file(folder)) {
    setup.outputs.push_back(std::move(*file));
  } else {
    setup.file_error = file.error().message();
  }
  return setup;
}

void log_startup_notice(spdlog::logger& logger, const LogSetup& setup) {
  const auto level = setup.file_error ? spdlog::level::warn : spdlog::level::info;
  const std::string text =
      setup.file_error
          ? log::with_fields("could not open viewer.log; stderr only",
                             {{"error", *setup.file_error}, {"path", setup.file_path}})
          : log::with_fields("viewer tracing also writes to file", {{"path", setup.file_path}});
  spdlog::details::log_msg msg(spdlog::source_loc{},
                               spdlog::string_view_t(kLogTarget.data(), kLogTarget.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  // Handing the record straight to the sinks skips the logger's level check, so a filter stricter
  // than info does not hide the notice.
  for (const auto& sink : logger.sinks()) sink->log(msg);
}

Result<void> install_logging(LogSetup setup) {
  const auto outputs = setup.outputs;
  KR_CHECK(log::install_pipeline(setup.filter, outputs));
  // The notice uses the default logger's sinks, so the pipeline has to be installed first.
  log_startup_notice(*spdlog::default_logger(), setup);
  return {};
}

}  // namespace kestrova::app
