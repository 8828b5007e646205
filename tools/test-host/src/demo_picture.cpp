/*
 * Paints a synthetic YUV420P test picture into one reused FFmpeg frame: sliding colour bars, a
 * bouncing box, a UTC clock, and the clicks and typed text handed in by the caller. add_click and
 * add_text just store bounded state; draw repaints the picture back to front from the frame index,
 * the wall time and that state, with fill as the one place that writes pixels. The frame draw
 * returns stays owned by the picture and is repainted by the next draw.
 */
#include "kestrova/test_host/demo_picture.hpp"

#include <algorithm>
#include <array>
#include <ctime>

namespace kestrova::test_host {

namespace {

// BT.601 limited range values of the classic bars: white, yellow, cyan, green, magenta,
// red, blue, black.
constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars{{
    {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
    {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128},
}};

// Segments a..g of each decimal digit.
constexpr std::array<std::uint8_t, 10> kSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

}  // namespace

DemoPicture::DemoPicture(int width, int height) : width_(width), height_(height), frame_(av_frame_alloc()) {
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  av_frame_get_buffer(frame_.get(), 32);
}

void DemoPicture::add_click(float x, float y) {
  clicks_.emplace_back(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
  // The oldest click goes first, so a draw repeats at most 64 marks.
  if (clicks_.size() > 64) clicks_.erase(clicks_.begin());
}

void DemoPicture::add_text(const std::string& text) {
  typed_ += text;
  // The limit counts bytes, and draw gives each byte a cell of its own.
  if (typed_.size() > 40) typed_.erase(0, typed_.size() - 40);
}

void DemoPicture::fill(int x0, int y0, int w, int h, Yuv c) {
  // The far edges come from the unclamped x0 and y0: x0 = -10 with w = 30 gives x1 = 20 and paints
  // columns 0 to 19. Clamping x0 first would paint to 29.
  const int x1 = std::clamp(x0 + w, 0, width_), y1 = std::clamp(y0 + h, 0, height_);
  x0 = std::clamp(x0, 0, width_);
  y0 = std::clamp(y0, 0, height_);
  for (int y = y0; y < y1; ++y) std::fill_n(frame_->data[0] + y * frame_->linesize[0] + x0, x1 - x0, c.y);
  // Chroma has half the resolution, so the start rounds down and the end rounds up: x0 = 3 and x1
  // = 7 cover chroma columns 1 to 3.
  for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
    std::fill_n(frame_->data[1] + y * frame_->linesize[1] + x0 / 2, (x1 + 1) / 2 - x0 / 2, c.u);
    std::fill_n(frame_->data[2] + y * frame_->linesize[2] + x0 / 2, (x1 + 1) / 2 - x0 / 2, c.v);
  }
}

void DemoPicture::digit(int x, int y, int s, int value, Yuv c) {
  const auto seg = kSegments[static_cast<std::size_t>(value % 10)];
  const int t = std::max(2, s / 5);  // stroke
  if (seg & 0x01) fill(x, y, s, t, c);                   // a
  if (seg & 0x02) fill(x + s - t, y, t, s, c);           // b
  if (seg & 0x04) fill(x + s - t, y + s, t, s, c);       // c
  if (seg & 0x08) fill(x, y + 2 * s - t, s, t, c);       // d
  if (seg & 0x10) fill(x, y + s, t, s, c);               // e
  if (seg & 0x20) fill(x, y, t, s, c);                   // f
  if (seg & 0x40) fill(x, y + s - t / 2, s, t, c);       // g
}

AVFrame* DemoPicture::draw(int index, std::chrono::system_clock::time_point now) {
  // If the buffer of the last draw is still referenced elsewhere, the frame moves to a copy, so
  // painting does not alter a picture in use.
  av_frame_make_writable(frame_.get());
  // Bars that slide one bar width every two seconds.
  const int bar = (width_ + 7) / 8;
  const int shift = (index * bar / 60) % (8 * bar);
  // Two rounds of the eight bars, since a shift of nearly one round would leave the right side
  // unpainted.
  for (int i = 0; i < 16; ++i) {
    const auto& b = kBars[static_cast<std::size_t>(i % 8)];
    fill(i * bar - shift, 0, bar, height_, {b[0], b[1], b[2]});
  }
  // A box bouncing across the middle.
  const int span = width_ - height_ / 6;
  // A triangle wave: at 1280x720 span is 1160, so frame 145 touches the right edge, and frame 200
  // gives pos 1600, drawn at 720 on the way back.
  const int pos = index * 8 % (2 * span);
  fill(pos < span ? pos : 2 * span - pos, height_ / 2 - height_ / 12, height_ / 6, height_ / 6, {235, 128, 128});

  // Clock HH MM SS and the frame's hundredths on a dark band.
  const auto t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int hundredths =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 / 10);
  const int s = height_ / 18;
  fill(0, s / 2, 12 * s, 3 * s, {16, 128, 128});
  const std::array<int, 8> digits{tm.tm_hour / 10, tm.tm_hour % 10, tm.tm_min / 10, tm.tm_min % 10,
                                  tm.tm_sec / 10,  tm.tm_sec % 10,  hundredths / 10, hundredths % 10};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The i / 2 term widens the gap between pairs. With s = 40 the last digit starts at 431 and
    // ends at 471, inside the 480 wide band.
    digit(s / 2 + static_cast<int>(i) * (s + s / 3) + static_cast<int>(i / 2) * s / 3, s, s, digits[i], {235, 128, 128});
  }

  // Typed text along the bottom: digits drawn, anything else a block.
  const int ts = height_ / 24;
  fill(0, height_ - 3 * ts, width_, 3 * ts, {16, 128, 128});
  for (std::size_t i = 0; i < typed_.size(); ++i) {
    const int x = ts / 2 + static_cast<int>(i) * (ts + ts / 2);
    const char ch = typed_[i];
    if (ch >= '0' && ch <= '9') {
      digit(x, height_ - 5 * ts / 2, ts, ch - '0', {210, 16, 146});
    } else if (ch != ' ') {
      fill(x, height_ - 5 * ts / 2, ts, 2 * ts, {210, 16, 146});
    }
  }
  // A red mark where each click landed.
  for (const auto& [cx, cy] : clicks_) {
    const int m = height_ / 40;
    fill(static_cast<int>(cx * static_cast<float>(width_)) - m, static_cast<int>(cy * static_cast<float>(height_)) - m,
         2 * m, 2 * m, {81, 90, 240});
  }
  frame_->pts = index;
  return frame_.get();
}

}  // namespace kestrova::test_host
