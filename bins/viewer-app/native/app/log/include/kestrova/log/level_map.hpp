/*
 * Converts levels in both directions. The mapping is not one to one: spdlog's critical also
 * becomes Error, so it comes back from a round trip as err.
 */
#pragma once
// Our levels against spdlog's.

#include "kestrova/log/log.hpp"

#include <spdlog/common.h>

namespace kestrova::log {

inline spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  // Reached only by a value outside the enumerators, which then counts as off.
  return spdlog::level::off;
}

inline Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return Level::Off;
  }
}

}  // namespace kestrova::log
