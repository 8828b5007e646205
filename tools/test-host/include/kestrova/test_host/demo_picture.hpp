#pragma once
// The demo host's screen: moving colour bars, a sliding box, a clock, a mark where each
// click landed and a block per typed character (digits as digits), drawn as YUV 4:2:0.

#include "kestrova/codec/ffmpeg_handles.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace kestrova::test_host {

class DemoPicture {
 public:
  DemoPicture(int width, int height);

  // Pointer positions are fractions of the picture, as the viewer sends them.
  void add_click(float x, float y);
  void add_text(const std::string& text);

  // Picture `index` showing `now`; the frame is reused, so copy it to keep it.
  AVFrame* draw(int index, std::chrono::system_clock::time_point now);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Yuv {
    std::uint8_t y, u, v;
  };
  void fill(int x, int y, int w, int h, Yuv colour);
  void digit(int x, int y, int size, int value, Yuv colour);

  int width_;
  int height_;
  codec::FramePtr frame_;
  std::vector<std::pair<float, float>> clicks_;
  std::string typed_;
};

}  // namespace kestrova::test_host
