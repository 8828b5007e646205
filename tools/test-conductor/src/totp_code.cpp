/*
 * Computes and checks six-digit time-based one-time codes as in RFC 6238, with HMAC-SHA1 and
 * 30-second steps. Both public functions decode the base32 secret, turn the time into a step
 * number and pass the two to code_of_step. Nothing is kept between calls, so a code matches again
 * for as long as its step is accepted.
 */
#include "kestrova/test_conductor/totp_code.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrova::test_conductor {

namespace {

constexpr std::int64_t kStepSeconds = 30;

// Gathers five bits per character and emits a byte whenever eight are held; bits left over at the
// end are dropped. "MY" is 12 and 24, or 01100 11000, which gives the byte 0x66 and drops two
// bits. Decoding stops at "=", and a space or other foreign character gives no result.
std::optional<std::vector<unsigned char>> base32_decoded(std::string_view text) {
  std::vector<unsigned char> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char ch : text) {
    if (ch == '=') break;
    int value = -1;
    if (ch >= 'A' && ch <= 'Z') value = ch - 'A';
    if (ch >= 'a' && ch <= 'z') value = ch - 'a';
    if (ch >= '2' && ch <= '7') value = ch - '2' + 26;
    if (value < 0) return std::nullopt;
    bits = (bits << 5) | static_cast<std::uint32_t>(value);
    held += 5;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<unsigned char>((bits >> held) & 0xff));
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string code_of_step(const std::vector<unsigned char>& key, std::int64_t step) {
  std::array<unsigned char, 8> counter{};
  // Fills the counter from the last byte, most significant byte first: step 258 ends in 01 02.
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(), mac.data(), &mac_len);
  // The low four bits pick an offset from 0 to 15, so the four bytes read end at index 18 at most,
  // within SHA-1's 20.
  const auto offset = mac[mac_len - 1] & 0x0f;
  const std::uint32_t truncated = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                                  (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                  (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  // Padding keeps leading zeros: 5000042 leaves 42 and becomes "000042".
  return fmt::format("{:06}", truncated % 1000000);
}

std::int64_t step_at(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() / kStepSeconds;
}

}  // namespace

std::optional<std::string> totp_code(std::string_view secret_base32, std::chrono::system_clock::time_point at) {
  auto key = base32_decoded(secret_base32);
  if (!key) return std::nullopt;
  return code_of_step(*key, step_at(at));
}

bool totp_code_matches(std::string_view secret_base32, std::string_view code, std::chrono::system_clock::time_point at) {
  auto key = base32_decoded(secret_base32);
  if (!key || code.size() != 6) return false;
  const auto step = step_at(at);
  // Accepts the neighbouring steps too, for clocks that differ and codes typed late. At second 60,
  // which is step 2, codes from seconds 30 to 119 match.
  for (auto s : {step - 1, step, step + 1}) {
    if (code_of_step(*key, s) == code) return true;
  }
  return false;
}

}  // namespace kestrova::test_conductor
