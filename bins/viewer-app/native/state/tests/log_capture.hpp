#pragma once
// Captures log records as "level target message" lines while it lives.

#include "kestrova/test_support/log_capture.hpp"

namespace kestrova::state::testing {

class LogCapture : public kestrova::test_support::LogCapture {
 public:
  LogCapture() : kestrova::test_support::LogCapture("%l %n %v") {}
};

}  // namespace kestrova::state::testing
