#pragma once
// Reads the demo picture's clock (HH MM SS and hundredths in seven-segment digits) off the
// X screen as fast as it changes, and prints one line per new reading: the wall-clock
// millisecond it was first seen and how long after its drawing that was. The benchmarks
// read those lines back with the functions below.

#include <string>
#include <vector>

namespace kestrova::demo::bench {

// argv after "--read-clock": <x> <y> <scale> <picture height>. Runs until killed.
int read_screen_clock(int argc, char** argv);

// One line of the reader's output.
struct ClockReading {
  long seen_ms;
  long latency_ms;
};
std::vector<ClockReading> clock_readings(const std::string& out);

// The latencies of the readings first seen in [from_ms, to_ms), sorted.
std::vector<long> latencies_between(const std::vector<ClockReading>& all, long from_ms, long to_ms);

// The value at share `p` of a sorted list; -1 for an empty one.
long percentile(const std::vector<long>& sorted, double p);

// "p50 … ms, p99 … ms, max … ms (… pictures)" of sorted latencies.
std::string latency_summary(const std::vector<long>& sorted);

}  // namespace kestrova::demo::bench
