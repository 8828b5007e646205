#pragma once
// The session engine's log target. Records carry one fixed message per situation and
// named fields, rendered as `message key=value ...`.

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace kestrova::viewer_core {

inline constexpr std::string_view kLogTarget = "kestrova_viewer_core";

// The engine's logger; created on first use with the default logger's sinks.
spdlog::logger& logger();

template <class T>
struct LogField {
  std::string_view key;
  const T& value;
};

template <class T>
LogField<T> field(std::string_view key, const T& value) {
  return {key, value};
}

namespace detail {

template <class T>
void append_field(std::string& out, const LogField<T>& f) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    fmt::format_to(std::back_inserter(out), " {}={:?}", f.key, std::string_view(f.value));
  } else {
    fmt::format_to(std::back_inserter(out), " {}={}", f.key, f.value);
  }
}

}  // namespace detail

template <class... T>
void log(spdlog::level::level_enum level, std::string_view message, const LogField<T>&... fields) {
  auto& l = logger();
  if (!l.should_log(level)) return;
  std::string line(message);
  (detail::append_field(line, fields), ...);
  l.log(level, std::string_view(line));
}

template <class... T>
void log_info(std::string_view m, const LogField<T>&... f) {
  log(spdlog::level::info, m, f...);
}
template <class... T>
void log_warn(std::string_view m, const LogField<T>&... f) {
  log(spdlog::level::warn, m, f...);
}
template <class... T>
void log_debug(std::string_view m, const LogField<T>&... f) {
  log(spdlog::level::debug, m, f...);
}

}  // namespace kestrova::viewer_core
