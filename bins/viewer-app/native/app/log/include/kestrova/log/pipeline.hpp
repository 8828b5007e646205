#pragma once
// The process-wide log pipeline: one filter in front of a set of outputs (spdlog sinks),
// installed once. Records of plain spdlog calls go through it too, with target "kestrova".

#include "kestrova/error.hpp"
#include "kestrova/log/log_filter.hpp"

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova::log {

inline constexpr std::string_view kPlainTarget = "kestrova";
// How often the installed pipeline writes the counts of repeats whose window has closed.
inline constexpr std::chrono::seconds kHeldCountInterval{1};

using PipelineClock = std::function<std::chrono::steady_clock::time_point()>;

// The record layout every output uses.
std::unique_ptr<spdlog::formatter> make_formatter();

// One sink that passes the records the filter lets through to every output, holding
// back warnings and errors that repeat (see repeat_limiter.hpp). The counts of a closed
// window go out before the next record of any kind, on flush(), and when the sink goes.
std::shared_ptr<spdlog::sinks::sink> make_filtered_sink(LogFilter filter,
                                                        std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs,
                                                        PipelineClock clock = std::chrono::steady_clock::now);

// Fails when a pipeline was installed before.
Result<void> install_pipeline(LogFilter filter, std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs);

}  // namespace kestrova::log
