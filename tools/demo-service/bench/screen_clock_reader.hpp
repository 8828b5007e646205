#pragma once
// Reads the demo picture's clock (HH MM SS and hundredths in seven-segment digits) off the
// X screen as fast as it changes, and prints one line per new reading: the wall-clock
// millisecond it was first seen and how long after its drawing that was.

namespace kestrova::demo::bench {

// argv after "--read-clock": <x> <y> <scale> <picture height>. Runs until killed.
int read_screen_clock(int argc, char** argv);

}  // namespace kestrova::demo::bench
