#pragma once
// The process-wide log pipeline: one filter in front of a set of outputs (spdlog sinks),
// installed once. Records of plain spdlog calls go through it too, with target "kestrova".

#include "kestrova/error.hpp"
#include "kestrova/log/log_filter.hpp"

#include <spdlog/sinks/sink.h>

#include <memory>
#include <vector>

namespace kestrova::log {

inline constexpr std::string_view kPlainTarget = "kestrova";

// The record layout every output uses.
std::unique_ptr<spdlog::formatter> make_formatter();

// One sink that passes the records the filter lets through to every output, holding
// back warnings and errors that one source repeats (see repeat_limiter.hpp).
std::shared_ptr<spdlog::sinks::sink> make_filtered_sink(LogFilter filter,
                                                        std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs);

// Fails when a pipeline was installed before.
Result<void> install_pipeline(LogFilter filter, std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs);

}  // namespace kestrova::log
