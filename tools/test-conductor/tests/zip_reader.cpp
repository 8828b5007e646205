/*
 * Walks a ZIP archive held in memory from its end record to the central directory, then to each
 * file's local header and bytes. Mismatches are non-fatal gtest failures, so the walk goes on
 * after one.
 */
#include "zip_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

namespace kestrova::test_conductor::testing {

std::map<std::string, std::string> read_zip(const std::string& zip) {
  std::map<std::string, std::string> files;
  if (zip.size() < 22) {
    ADD_FAILURE() << "not a ZIP archive: " << zip.size() << " bytes";
    return files;
  }
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(zip.at(at)) |
                                      static_cast<unsigned char>(zip.at(at + 1)) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The end record is 22 bytes when the archive has no comment, so it is looked for only at the
  // very end.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(u32(end), 0x06054b50u) << "end of central directory";
  std::size_t entry = u32(end + 16);
  for (std::uint32_t i = 0; i < u16(end + 10); ++i) {
    EXPECT_EQ(u32(entry), 0x02014b50u);
    const auto crc = u32(entry + 16);
    const auto size = u32(entry + 24);
    const auto name_length = u16(entry + 28);
    const auto name = zip.substr(entry + 46, name_length);
    const std::size_t local = u32(entry + 42);
    EXPECT_EQ(u32(local), 0x04034b50u);
    EXPECT_EQ(u16(local + 8), 0u) << "stored";
    // The local header has its own name and extra lengths, and the extra one may differ from the
    // central entry's.
    const auto data = zip.substr(local + 30 + u16(local + 26) + u16(local + 28), size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), crc) << name;
    files[name] = data;
    entry += 46 + name_length + u16(entry + 30) + u16(entry + 32);
  }
  return files;
}

}  // namespace kestrova::test_conductor::testing
