/*
 * Builds a ZIP archive in memory in one pass over the entries. Each entry's header and content go
 * straight to the output, while its central directory record collects in a second string that is
 * appended after the last entry, followed by the end record. Offsets count from the start of the
 * returned string, so it has to stand at the beginning of the file.
 */
#include "zip_archive.hpp"

#include <zlib.h>

#include <cstdint>

namespace kestrova::test_conductor {

namespace {

constexpr std::uint16_t kVersion = 20;  // 2.0: stored entries, folders
// Years since 1980 sit from bit 9 up, the month from bit 5 and the day below: 46 * 512 + 32 + 1 =
// 23585.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 0;

// Writes the low byte first, as ZIP requires on any host: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::string zip_archive(const std::vector<ZipEntry>& entries) {
  std::string out, directory;
  for (const auto& e : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    const auto size = static_cast<std::uint32_t>(e.content.size());
    // Taken before the header is written, so it points at the header's first byte. A first entry
    // with a 5-byte name and 10 bytes of content takes 30 + 5 + 10 bytes, which puts the second at
    // 45.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Local file header, then the data.
    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    // Compressed and uncompressed size, equal because the content is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);  // extra field
    out += e.name;
    out += e.content;
    // Its central directory record.
    put32(directory, 0x02014b50);
    put16(directory, kVersion);
    put16(directory, kVersion);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += e.name;
  }
  // Must be read before the directory is appended, or it would point past it.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // End of central directory.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive, which are the same in
  // a single-part archive.
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);  // comment
  return out;
}

}  // namespace kestrova::test_conductor
