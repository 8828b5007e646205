#pragma once
// Runs one function on a fresh thread with a stack of a chosen size and waits for it.
// Start-up builds the application context this way, off the main thread's stack.

#include "kestrova/error.hpp"

#include <cstddef>
#include <functional>

namespace kestrova::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

enum class StackThreadError {
  Spawn,   // the thread could not be created
  Thrown,  // the function ended with an exception
};
std::string_view display(StackThreadError e);

// The error of Thrown carries the exception's text as its cause.
Result<void> run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace kestrova::app
