/*
 * Joins the frames of an error into one message, searches them, and raises an error as an
 * exception.
 */
#include "kestrova/error.hpp"

namespace kestrova {

std::string Error::chain() const {
  std::string out;
  // Runs from the last frame to the first: {"a", "b"} gives "b: a".
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

bool Error::mentions(std::string_view text) const {
  for (const auto& f : frames_) {
    // Each frame is searched by itself, so text that spans the ": " of chain() is not found.
    if (f.find(text) != std::string::npos) return true;
  }
  return false;
}

void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw ErrorException(e);
}

}  // namespace kestrova
