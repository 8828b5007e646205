#pragma once
// Which records pass: a comma-separated list of directives, each a level ("debug") for
// every target or "target=level" for a target and the targets below it
// ("viewer_app_lib=debug" also covers "viewer_app_lib::state"). The most specific
// target directive wins; a target no directive names uses the bare level, or is off.
// Levels: trace, debug, info, warn, error, off (any letter case).

#include "kestrova/log/log.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::log {

class LogFilter {
 public:
  // Everything at INFO and above.
  static LogFilter info();
  // nullopt unless the whole text parses (an empty text does not).
  static std::optional<LogFilter> parse(std::string_view text);

  Level level_for(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const;
  // The most verbose level any target may log at.
  Level most_verbose() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  std::optional<Level> fallback_;
  std::vector<Directive> directives_;
};

}  // namespace kestrova::log
