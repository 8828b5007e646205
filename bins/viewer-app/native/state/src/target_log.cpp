#include "target_log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kestrova::state {

void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
  if (auto named = spdlog::get(std::string(target))) {
    named->log(level, message);
    return;
  }
  // These records are rare (start-up, failures), so a short-lived logger is cheap enough
  // and always follows whatever sinks are installed at the time.
  const auto base = spdlog::default_logger();
  spdlog::logger logger(std::string(target), base->sinks().begin(), base->sinks().end());
  logger.set_level(base->level());
  logger.flush_on(base->flush_level());
  logger.log(level, message);
}

void log_to(std::string_view target, spdlog::level::level_enum level, std::string_view message,
            std::string_view error) {
  log_to(target, level, fmt::format("{} error={}", message, error));
}

}  // namespace kestrova::state
