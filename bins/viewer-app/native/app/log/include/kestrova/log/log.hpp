#pragma once
// Structured log records: a level, a target (the module), one fixed message per situation
// and named fields, written through whatever pipeline is installed (see pipeline.hpp).
//
//   log::info("viewer_app_lib", "viewer tracing also writes to file", {{"path", path}});
//   log::warn("viewer_app_lib", "could not open viewer.log; stderr only",
//             {{"error", err}, {"path", path}});
//
// A line reads: 2026-05-01T09:30:12.123456Z  WARN viewer_app_lib: message error="x y" path=/p

#include "kestrova/error.hpp"

#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrova::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

std::string_view display(Level level);  // "TRACE" .. "ERROR", "OFF"

struct Field {
  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::filesystem::path& p) : name(n), value(p.string()) {}
  // An error chain logs its outermost message only.
  Field(std::string_view n, const Error& e) : name(n), value(e.message()) {}
  template <class T>
    requires std::integral<T> || std::floating_point<T>
  Field(std::string_view n, T v) : name(n), value(number(v)) {}

  std::string_view name;
  std::string value;

 private:
  template <class T>
  static std::string number(T v) {
    if constexpr (std::same_as<T, bool>) return v ? "true" : "false";
    else return std::to_string(v);
  }
};

// The message followed by " name=value" per field; values that are empty or hold spaces,
// quotes, "=" or control characters are quoted with backslash escapes.
std::string with_fields(std::string_view message, std::initializer_list<Field> fields);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}

}  // namespace kestrova::log
