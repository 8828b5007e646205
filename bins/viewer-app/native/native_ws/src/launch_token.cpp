/*
 * Builds the token from 16 random bytes, fixing the version and variant bits before printing them
 * as hex. The overload that takes a source reports failure as a Result; the one without arguments
 * passes getrandom and aborts on that error.
 */
#include "kestrova/native_ws/launch_token.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace kestrova::native_ws {

Result<std::string> make_launch_token(const RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  std::size_t filled = 0;
  while (filled < b.size()) {
    // A source may answer short: after 10 bytes the next call asks for 6 at offset 10.
    auto n = random(b.data() + filled, b.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("read the system random source: {}", std::strerror(errno)));
    }
    // Zero bytes would leave `filled` unchanged and the loop spinning.
    if (n == 0) return Error("read the system random source: no bytes");
    filled += static_cast<std::size_t>(n);
  }
  // Only the high four bits change: 0xab becomes 0x4b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so 0xff turns into 0xbf.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string text = fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
  return Result<std::string>(boost::system::in_place_value, std::move(text));
}

std::string make_launch_token() {
  auto token = make_launch_token([](void* buffer, std::size_t size) { return ::getrandom(buffer, size, 0); });
  if (!token) {
    std::fprintf(stderr, "viewer-app: cannot make the frame server token: %s\n", token.error().chain().c_str());
    std::abort();
  }
  return std::move(*token);
}

}  // namespace kestrova::native_ws
