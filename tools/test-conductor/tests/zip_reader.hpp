#pragma once
// Reads back the stored (uncompressed) ZIP archives the conductor double serves, as a
// program that opens them would: through the central directory, each file's CRC checked.

#include <map>
#include <string>

namespace kestrova::test_conductor::testing {

// The files of the archive by name; a damaged directory, entry or CRC fails the test.
std::map<std::string, std::string> read_zip(const std::string& zip);

}  // namespace kestrova::test_conductor::testing
