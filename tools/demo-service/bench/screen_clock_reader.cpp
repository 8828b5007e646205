/*
 * Grabs the strip of the screen that holds the clock, decodes its eight digits by sampling the
 * middle of each segment, and turns each new reading into a latency against the system clock. The
 * reader loops until it is killed or a grab fails, writing lines to standard output. The functions
 * at the end parse that text, cut a time span out of it and sum it up; percentile relies on the
 * sorting done by latencies_between. The drawn time is subtracted from the local one, so both
 * clocks must agree.
 */
#include "screen_clock_reader.hpp"

#include <fmt/format.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/resource.h>

namespace kestrova::demo::bench {

namespace {

// The demo picture's segment patterns a..g of each digit.
constexpr std::array<unsigned, 10> kSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Geometry {
  double x, y, scale;
  int s, t;  // digit size and stroke, in picture pixels
};

// Milliseconds since midnight UTC shown by the clock, or nothing while a digit is unreadable
// (a picture half painted, say).
std::optional<long> read_clock(XImage* image, int left, int top, const Geometry& g) {
  // Maps a picture pixel to the captured image: with g.x 100, scale 1.5 and left 100, px 40 lands
  // in column 60. Points outside count as unlit.
  auto lit = [&](double px, double py) {
    const int sx = static_cast<int>(std::lround(g.x + px * g.scale)) - left;
    const int sy = static_cast<int>(std::lround(g.y + py * g.scale)) - top;
    if (sx < 0 || sy < 0 || sx >= image->width || sy >= image->height) return false;
    const unsigned long p = XGetPixel(image, sx, sy);
    const unsigned green = (p >> 8) & 0xFF;
    return green > 128;
  };
  const int s = g.s, t = g.t;
  std::array<int, 8> digits{};
  for (int i = 0; i < 8; ++i) {
    // Integer division in the steps between digits: with s 40 they start at 20, 73, 139, 192 and
    // so on, with a wider gap after each pair.
    const double x = s / 2 + i * (s + s / 3) + (i / 2) * s / 3, y = s;
    const std::array<std::pair<double, double>, 7> centre{{
        {x + s / 2.0, y + t / 2.0},          // a
        {x + s - t / 2.0, y + s / 2.0},      // b
        {x + s - t / 2.0, y + 1.5 * s},      // c
        {x + s / 2.0, y + 2 * s - t / 2.0},  // d
        {x + t / 2.0, y + 1.5 * s},          // e
        {x + t / 2.0, y + s / 2.0},          // f
        {x + s / 2.0, y + s},                // g
    }};
    unsigned bits = 0;
    for (unsigned k = 0; k < 7; ++k) {
      if (lit(centre[k].first, centre[k].second)) bits |= 1u << k;
    }
    const auto* at = std::find(kSegments.begin(), kSegments.end(), bits);
    // A pattern that is no digit drops the whole reading; b and c alone give 0x06, which is 1.
    if (at == kSegments.end()) return std::nullopt;
    digits[static_cast<std::size_t>(i)] = static_cast<int>(at - kSegments.begin());
  }
  const long hours = digits[0] * 10 + digits[1], minutes = digits[2] * 10 + digits[3];
  const long seconds = digits[4] * 10 + digits[5], hundredths = digits[6] * 10 + digits[7];
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // 12:34:56.78 gives 45296780.
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
}

long wall_ms() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

}  // namespace

int read_screen_clock(int argc, char** argv) {
  if (argc < 4) return 2;
  const int height = std::atoi(argv[3]);
  // A picture 720 pixels high gives digits of size 40 and a stroke of 8.
  Geometry g{std::atof(argv[0]), std::atof(argv[1]), std::atof(argv[2]), height / 18, std::max(2, height / 18 / 5)};
  // Ahead of the load it measures, where the system lets it.
  (void)::setpriority(PRIO_PROCESS, 0, -10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window root = DefaultRootWindow(display);
  const int left = static_cast<int>(std::floor(g.x)), top = static_cast<int>(std::floor(g.y + g.s / 2.0 * g.scale));
  const auto width = static_cast<unsigned>(std::ceil(12 * g.s * g.scale) + 2);
  const auto rows = static_cast<unsigned>(std::ceil(3 * g.s * g.scale) + 2);
  std::optional<long> last;
  constexpr long kDayMs = 86'400'000;
  for (;;) {
    const long before = wall_ms();
    XImage* image = XGetImage(display, root, left, top, width, rows, AllPlanes, ZPixmap);
    // The grab takes time, so its middle counts as the moment seen: 1000 and 1006 give 1003.
    const long seen = (before + wall_ms()) / 2;
    if (image == nullptr) return 1;
    const auto shown = read_clock(image, left, top, g);
    XDestroyImage(image);
    if (shown && shown != last) {
      last = shown;
      // The hundredths cut the drawing time down to 10 ms: its middle is 5 ms later.
      long latency = (seen % kDayMs) - *shown - 5;
      // Drawn before midnight and seen after: 20 - 86399990 - 5 is -86399975, and adding a day
      // makes it 25 ms.
      if (latency < -kDayMs / 2) latency += kDayMs;
      std::printf("%ld %ld\n", seen, latency);
      // Piped output is buffered in blocks, and lines still held would be lost when the process is
      // killed.
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<ClockReading> clock_readings(const std::string& out) {
  std::vector<ClockReading> all;
  std::istringstream in(out);
  ClockReading r{};
  while (in >> r.seen_ms >> r.latency_ms) all.push_back(r);
  return all;
}

std::vector<long> latencies_between(const std::vector<ClockReading>& all, long from_ms, long to_ms) {
  std::vector<long> out;
  for (const auto& r : all) {
    // Half open, so neighbouring spans do not count a reading twice.
    if (r.seen_ms >= from_ms && r.seen_ms < to_ms) out.push_back(r.latency_ms);
  }
  std::sort(out.begin(), out.end());
  return out;
}

long percentile(const std::vector<long>& sorted, double p) {
  if (sorted.empty()) return -1;
  // The index is cut down, not interpolated: of 100 values, 0.99 takes index 98. p must lie
  // between 0 and 1.
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

std::string latency_summary(const std::vector<long>& sorted) {
  return fmt::format("p50 {} ms, p99 {} ms, max {} ms ({} pictures)", percentile(sorted, 0.5), percentile(sorted, 0.99),
                     sorted.empty() ? -1 : sorted.back(), sorted.size());
}

}  // namespace kestrova::demo::bench
