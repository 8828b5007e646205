#pragma once
// Files of a known pseudo-random content for the transfer benchmark, and the SHA-256 of a
// file as it lies on disk, so that both ends of a transfer can be compared whole.

#include "kestrova/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrova::demo::bench {

// Writes `bytes` of a xorshift stream seeded with `seed` to a new file at `path`; answers
// the SHA-256 (hex) of what it wrote.
Result<std::string> write_pattern_file(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t seed);

// The SHA-256 (hex) of the file at `path`.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace kestrova::demo::bench
