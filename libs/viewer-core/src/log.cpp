/*
 * Creates the logger on first use, taking a registered one of that name if present, else copying
 * the default logger's sinks and level as they are then.
 */
#include "kestrova/viewer_core/log.hpp"

namespace kestrova::viewer_core {

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = [] {
    const std::string name(kLogTarget);
    if (auto existing = spdlog::get(name)) return existing;
    auto def = spdlog::default_logger();
    auto l = std::make_shared<spdlog::logger>(name, def->sinks().begin(), def->sinks().end());
    l->set_level(def->level());
    spdlog::register_logger(l);
    return l;
  }();
  return *instance;
}

}  // namespace kestrova::viewer_core
