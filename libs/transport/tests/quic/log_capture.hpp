#pragma once
// Collects log records ("LEVEL target: message") while in scope.

#include "kestrova/test_support/log_capture.hpp"

namespace kestrova::transport::test {

class LogCapture : public kestrova::test_support::LogCapture {
 public:
  LogCapture() : kestrova::test_support::LogCapture("%l %n: %v") {}
};

}  // namespace kestrova::transport::test
