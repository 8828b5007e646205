#pragma once
// The most heap this test binary held at once while a piece of code ran, measured by the
// replaced global operator new and delete in heap_peak.cpp (C++ allocations only).
//
//   HeapPeak peak;
//   decode_png(png);
//   EXPECT_LE(peak.bytes(), budget);

#include <cstddef>

namespace kestrova::clipboard_image::testing {

class HeapPeak {
 public:
  HeapPeak();
  // Bytes above what was live at construction, at the highest point since.
  std::size_t bytes() const;

 private:
  std::size_t baseline_;
};

}  // namespace kestrova::clipboard_image::testing
