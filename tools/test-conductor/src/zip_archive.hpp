#pragma once
// A ZIP archive of a few small files, stored without compression.

#include <string>
#include <utility>
#include <vector>

namespace kestrova::test_conductor {

struct ZipEntry {
  std::string name;  // path inside the archive, "/"-separated
  std::string content;
};

// The archive's bytes; every entry dated 2026-01-01 00:00.
std::string zip_archive(const std::vector<ZipEntry>& entries);

}  // namespace kestrova::test_conductor
