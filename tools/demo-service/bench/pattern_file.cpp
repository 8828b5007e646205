/*
 * Generates repeatable content and hashes files in blocks of 1 MiB, so that memory use does not
 * grow with the file. Writing hashes the same buffer it hands to the stream, reading hashes what
 * the disk gives back. A failure inside the digest is kept and reported by hex().
 */
#include "pattern_file.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace kestrova::demo::bench {

namespace {

constexpr std::size_t kBlock = 1 << 20;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One SHA-256 over bytes fed in pieces.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }
  void add(const char* data, std::size_t n) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1;
  }
  // May be called once: finalising ends the context, and feeding more would need a new init.
  Result<std::string> hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return Error("SHA-256 failed");
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    // Spelt out: a text could also make an error.
    return Result<std::string>(boost::system::in_place_value, std::move(out));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
  bool ok_ = false;
};

}  // namespace

Result<std::string> write_pattern_file(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error("cannot create " + path.string());
  Sha256 sha;
  std::vector<std::uint64_t> words(kBlock / sizeof(std::uint64_t));
  // Xorshift never leaves the state 0, so the lowest bit is forced on; seeds 2 and 3 therefore
  // give the same stream.
  std::uint64_t x = seed | 1;
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : words) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    // The last block is cut: 1 MiB plus 100 bytes are written as 1048576 and 100.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes - done));
    const auto* data = reinterpret_cast<const char*>(words.data());
    out.write(data, static_cast<std::streamsize>(n));
    sha.add(data, n);
    done += n;
  }
  // Closing flushes, so a full disk may show only now; the check must come after it.
  out.close();
  if (!out) return Error("cannot write " + path.string());
  return sha.hex();
}

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open " + path.string());
  Sha256 sha;
  std::vector<char> block(kBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read comes up short and sets the fail bit, yet gcount() still tells its bytes. For
    // the same reason only bad() counts as an error below.
    sha.add(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return Error("cannot read " + path.string());
  return sha.hex();
}

}  // namespace kestrova::demo::bench
