/*
 * Pins fit_size at a limit of 1280x720, for pictures that shrink and pictures that already fit.
 */
#include "kestrova/codec/fit_size.hpp"

#include <gtest/gtest.h>

namespace kestrova::codec {
namespace {

TEST(FitSize, FitsInto1280x720) {
  struct Row {
    PictureSize in, out;
  };
  // 640x481 keeps its odd height because it is not scaled; 1281x1 scales to a height of 0, which
  // is raised to 2.
  const Row rows[] = {
      {{1920, 1080}, {1280, 720}}, {{2560, 1600}, {1152, 720}}, {{1366, 768}, {1280, 718}},
      {{1280, 721}, {1278, 720}},  {{1281, 1}, {1280, 2}},      {{1280, 720}, {1280, 720}},
      {{640, 481}, {640, 481}},    {{1, 1}, {1, 1}},            {{3840, 2160}, {1280, 720}},
      {{100000, 3}, {1280, 2}},    {{1, 5000}, {2, 720}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.in.width << "x" << row.in.height);
    EXPECT_EQ(fit_size(row.in, {1280, 720}), row.out);
  }
}

}  // namespace
}  // namespace kestrova::codec
